#pragma once
// A look into a package without extracting it: its directory (a ZIP's
// central directory, a RAR's or 7z's headers) and the few small entries that
// say what game it holds (param.sfo, icon0.png, the first bytes of the
// pictures). The batch preview reads packages this way; the health check
// finds the game in an archive's names the same way.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "services/install_rules.h"
#include "services/transfer_rules.h"

namespace kestrow::archive {

// The folder of a package that holds its game, found from the names of its
// files as the conversion finds it after extraction: the top when
// topLayout (a VPK, or an archive with sce_sys/param.sfo at its top), else
// the folder of an EBOOT.BIN (any name whose upper case ends in EBOOT.BIN),
// depth first, a folder holding one not walked further, the last of several
// in walk order. The folder's names (empty for the top); nullopt when the
// package holds no game.
std::optional<std::vector<std::string>> gameFolderIn(
    const std::vector<std::vector<std::string>>& files, bool topLayout);

// True when an archive with these files lays its game out at its top
// (sce_sys/param.sfo there, whatever its case).
bool gameAtTop(const std::vector<std::vector<std::string>>& files);

// The facts the install rules read from a package's file list, for the game
// whose folder is prefix (upper case, "" for the top, else ending in "/"):
// the first bytes of its sce_sys pictures (headOf: the head kept of an
// upper-cased path, nullptr when none), its modules and leftovers (has: an
// upper-cased path is a file of the package).
void gatherGameFacts(const std::string& prefix, const std::function<bool(const std::string&)>& has,
                     const std::function<const std::string*(const std::string&)>& headOf,
                     install::PackageFacts& facts);

// The health check's rules that a package's file list decides, with the few
// small entries kept from it: the game is found as the conversion finds it
// (gameFolderIn), it has sce_sys/param.sfo whose index is sound (its values
// then go to facts), it has eboot.bin, the install rules on its facts and
// the content manager's rules on its files. files: the package's files in
// archive order, sizes: their declared sizes; kept(i): the bytes kept of
// files[i] (a whole param.sfo, a picture's first bytes), nullptr when none
// (a param.sfo not kept is not judged here). The health check judges a
// package by these once its data has read sound; the preview, which reads
// no data, by these alone.
struct GameJudgement {
    bool gameFound = false;
    // Errors first, in the order found (no game, no param.sfo, the
    // param.sfo's faults, no eboot.bin), then the install and transfer
    // rules' findings.
    std::vector<install::Finding> findings;
    install::PackageFacts facts;
    std::optional<std::size_t> sfoFile;  // the place in files of the game's param.sfo
    // The files of the game's folder, by their paths below it, with their
    // declared sizes: what the content manager will copy.
    std::vector<install::ItemFile> gameFiles;
};
GameJudgement judgeGame(const std::vector<std::vector<std::string>>& files,
                        const std::vector<std::uint64_t>& sizes, bool vpk,
                        const std::function<const std::string*(std::size_t)>& kept,
                        const install::RuleOptions& options = {});

// The largest icon0.png a peek keeps (the handheld's are 128x128 pixels).
inline constexpr std::size_t kMaxIconBytes = 1 << 20;

struct PackagePeek {
    // Why the package's directory could not be read ("" when it could): the
    // conversion's extraction would fail on it too.
    std::string why;
    bool empty = false;      // the directory lists no entry
    bool top = true;         // the game lies at the top (see gameFolderIn)
    bool gameFound = false;  // a game folder was found
    bool sfoFound = false;   // the game has sce_sys/param.sfo
    bool sfoRead = false;    // and sfo holds all of its bytes
    std::string sfo;         // its bytes (none past sfo::kMaxSfoBytes)
    std::string icon0;       // sce_sys/icon0.png, when not larger than kMaxIconBytes
    // What the install rules read: pictures' first bytes, modules, the
    // param.sfo's values (filled when sfo is there).
    install::PackageFacts facts;
    std::uint64_t unpackedBytes = 0;  // the entries' sizes as the directory gives them
    // The files of the game's folder, by their paths below it, with the
    // sizes the directory declares: what the content manager will copy.
    std::vector<install::ItemFile> gameFiles;
    // What the entry name rule (archive/entry_names.h) and the package's
    // format say, then judgeGame's findings on its game ("param.sfo
    // 读不出或过大" before them when its param.sfo could not be kept); an
    // error of the name rule fails the extraction.
    std::vector<install::Finding> findings;
    std::string nameError;  // the first error of the name rule, "" when none
};

// A warning for a package named .vpk that is a RAR or 7z archive: the
// handheld's installers open only ZIPs. "" for any other file.
std::string vpkFormatWarning(const std::string& path);

// Peeks into the package at path (a VPK, ZIP, RAR or 7z; every volume of a
// multi-volume set). Reads the directory and at most a few small entries;
// writes nothing.
PackagePeek peekPackage(const std::string& path, bool vpk);

}  // namespace kestrow::archive
