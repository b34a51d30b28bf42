#pragma once
// One file's conversion, step by step (the class behind fils1234 and
// fils123456): the steps up to the extraction in vpk_conversion.cpp, those
// after it in conversion_steps.cpp.
#include <cstddef>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "archive/archive_tool.h"
#include "archive/volumes.h"
#include "archive/zip_reader.h"
#include "convert/conversion.h"
#include "services/file_hash.h"
#include "services/fs.h"

namespace kestrow::convert {

enum class Layout { Vpk, ArchiveTop, ArchiveNested };

// A step returns false when the conversion of this file ends there.
// A game's param.sfo as the conversion read it.
struct ParamSfoRead {
    std::string path;
    // Its last sfo::kMaxSfoBytes + 1 bytes (all of a sound one); nullopt:
    // no regular file there, or unreadable.
    std::optional<std::string> bytes;
    bool tooLarge = false;  // more than sfo::kMaxSfoBytes
};

class FileConversion {
public:
    // kind: "ZIP" or "RAR" for an archive, unused for a VPK.
    FileConversion(Batch& batch, std::string path, Layout layout, std::string kind = {});
    // Waits for the package's hash, when one is being computed, and keeps it
    // in the file's outcome.
    ~FileConversion();
    FileConversion(const FileConversion&) = delete;
    FileConversion& operator=(const FileConversion&) = delete;

    void runVpk();

    void runArchive();

private:
    bool isVpk() const { return layout_ == Layout::Vpk; }

    // The window's options, its two paths normalised as the batch's source was.
    ConversionOptions options();

    archive::RunOptions runOptions(platform::WindowStyle style) const;

    void problem(const std::string& step, const std::string& reason);

    // A step the file system refused: the VPK conversion ends there; the
    // archive conversion passes over it. Either way it is listed. A stopped
    // batch ends either.
    bool refused(const std::string& step, const std::string& reason);

    // True when a step may remove or rename folder: it is not, and does not
    // hold, the batch's source, its done folder or one of its packages.
    // Otherwise the step is skipped and listed, and the conversion goes on.
    bool mayChange(const std::string& folder, const std::string& step);

    // A stop ends the conversion. A package folder this conversion made goes
    // with it, whatever the steps before the stop put in it: a stopped
    // package leaves no half-made game in the save root. One that was there
    // before keeps its content (the extraction staged its own).
    bool stopped(const std::string& step);

    // The outcome of an archive job: false when the conversion ends. A job
    // that left part of its work undone is always listed with its reason;
    // the VPK conversion ends there, the archive conversion passes over it.
    bool ran(archive::Outcome outcome, const std::string& step);

    // The package folders this conversion made, when nothing is in them.
    void removeIfEmpty();

    // The package's files: the file itself, or every volume of a
    // multi-volume set.
    std::vector<std::string> sourceFiles() const { return archive::volumeSet(path_).files; }

    // A fixed name inside extracted content, found whatever its case.
    std::string inGame(std::string_view rel) const { return fs::findInFolder(gameFolder_, rel); }

    // The game's param.sfo, read once for the steps after the extraction
    // (copies, install rules, record); read again only when the game folder
    // moved or a patch was extracted over it.
    const ParamSfoRead& sfoRead();
    // The copy of source at target beside the game; the param.sfo's from
    // the bytes read.
    void copyBeside(const std::string& source, const std::string& target);

    // Before anything is extracted: the package still fits on the save
    // root's file system. A package read as a ZIP is opened here, once for
    // its whole conversion: its directory tells the space check, the empty
    // check and the extraction what it holds.
    bool fits();

    // When the batch wants the package's SHA-256: computed on a thread of
    // its own while the conversion goes on, from the package already open
    // (the two read the same pages of the system's file cache).
    void startHash();
    void endHash();

    // Layout probe: the archive's top-level param.sfo, extracted into the
    // batch's own folder below the program folder, decides the layout. The
    // probe always uses the console tool.
    bool probe();

    // This batch's own folder for the probe, made at its first archive and
    // removed when the batch ends: runs on one program folder never read each
    // other's probe.
    std::string probeFolder();

    // Names: the item name, the package and game folders of this file.
    bool names();

    // The earlier file of this batch converted into folder (paths compared
    // as the system compares them); null when none was.
    const FileOutcome* convertedInto(const std::string& folder) const;

    // Package folder: made one level below the save root.
    bool packageFolder();

    // Extraction: the whole package into the game folder, overwriting.
    bool extract();

    // DLC packing: each DLC folder packed into a ZIP of its name, then removed.
    bool packDlc();

    // Module scan: the scan, the question, and the deletion on a hit.
    bool scanModules();

    // Link renaming: link files renamed, install lists written into the game
    // folder.
    bool renameLinks();

    // Move aside: with moveOut, the package leaves for the done folder, but only once
    // its conversion has succeeded (moveToDoneFolder, at the end). Here a
    // package that is gone already (deleted on a scan hit) fails the move.
    bool moveAside();

    // The package is still the one the batch took: each of its files that
    // is there has the size, time and identity it had (one deleted on a
    // scan hit is no replacement). One replaced or rewritten meanwhile was
    // not what the conversion read, or not all of it: the conversion ends,
    // the folder it made goes, and the package stays where it is.
    bool asTaken();

    // A step of this file's conversion failed: a problem that is not a note
    // has been listed.
    bool failedAStep() const;

    // Where file goes in the done folder: its upper-cased NAME, or NAME_0.vpk,
    // NAME_1.vpk, ... (an archive's kind in place of vpk) when that is taken;
    // "" when no numbered name is free.
    std::string doneTarget(const std::string& doneFolder, const std::string& file) const;

    // The package moved into the done folder (doneTarget). Only a conversion
    // without a listed problem moves its package; one that failed a step
    // leaves it in place for another try.
    bool moveToDoneFolder();

    // Lift: the folder holding the game's EBOOT.BIN takes the game folder's
    // place (archives whose game lies inside wrapping folders).
    bool liftGame();

    // Installer link part: the small installer's databin/base.lnk into ITEM.vpk.
    bool installerLinkPart();

    // Copies: icon, param and picture beside the game folder.
    bool copies();

    // Installer game part: the small installer's sce_sys and eboot.bin into ITEM.vpk.
    bool installerGamePart();

    // Once the small installer has what it takes from the package, the
    // engine lets go of the package's data (its directory and the files
    // extracted from it, held for the ZIP writer to carry over): for a
    // package of many files most of the conversion's memory. Always true.
    bool releasePackage();

    // Patch: the chosen patch extracted over the game folder.
    bool patch();

    // Install rules: the converted game (patch applied) against the rules the
    // handheld's installer enforces. What it would refuse is listed as a note
    // beside the game, so the user knows before copying; the conversion goes
    // on. The faults of a damaged param.sfo are the record step's to say.
    bool installRules();

    // Record: the record line, and the folders named after the TITLE_ID.
    bool record();

    // With TITLE_ID names, the package and game folders renamed after the
    // game's TITLE_ID: both or neither.
    bool nameAfterTitleId(const std::string& titleId);

    // Done: the status line and the count of converted items.
    void finish();

    std::string installerPath() const { return gameFolder_ + "/" + itemName_ + ".vpk"; }

    Batch& batch_;
    const std::string path_;
    Layout layout_;
    const std::string kind_;
    std::string fileName_, itemName_, saveRoot_, packageFolder_, gameFolder_;
    std::string scanReport_;  // the module scan's hits in this file's game, for its question
    bool windowedTool_ = false;
    bool extractedNothing_ = false;
    bool madePackageFolder_ = false;    // the package folder was not there before
    bool moveOut_ = false;              // as read after the link renaming
    const std::size_t problemsBefore_;  // the batch's problems before this file
    const std::size_t outcome_;         // this file's place in the batch's outcomes
    // The package, open with its directory read, from the space check to the
    // extraction; nullptr when it is no ZIP (or its directory is damaged,
    // which the extraction then says).
    std::shared_ptr<archive::zip::ZipArchive> zip_;
    std::optional<ParamSfoRead> sfo_;
    // The package's SHA-256 for a report: taken from the extraction's own
    // reads of an open ZIP (the archive kept open while it runs), else
    // computed on a thread of its own.
    std::unique_ptr<filehash::SharedReadHash> sharedHash_;
    std::shared_ptr<archive::zip::ZipArchive> hashedZip_;
    std::future<std::optional<std::string>> hash_;
    // The package's files and their identities as the batch took them.
    std::vector<std::pair<std::string, std::optional<fs::FileIdentity>>> taken_;
};

}  // namespace kestrow::convert
