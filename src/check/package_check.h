#pragma once
// The health check of a package: everything that would make its conversion
// or its installation on the handheld fail, found by reading the package
// once and writing nothing.
//
// Per package: the archive opens (every volume of a multi-volume set, read
// as one); every entry decompresses, its CRC-32 and its size match what the
// archive declares; no entry name is unsafe (absolute, "..", a link); the
// game is found as the conversion finds it (a VPK and an archive with
// sce_sys/param.sfo at its top are laid out at the top, another archive
// holds its game in the folder of its EBOOT.BIN); that game has
// sce_sys/param.sfo with a consistent index, the tail walk the conversion
// uses yields its values, TITLE_ID reads like PCSE00001 and TITLE is not
// empty; and it has eboot.bin.
#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "services/install_rules.h"

namespace kestrow::check {

using install::Finding;
using install::Grade;
using install::gradeWord;
using install::PackageFacts;
using install::RuleOptions;
using install::shownFinding;

struct Verdict {
    std::string path;
    std::vector<std::string> problems;  // in the order found; empty: sound
    // Graded by the install rules (services/install_rules.h): the problems are
    // the errors; a sound package may have warnings (it installs but will
    // likely misbehave: bytes around the archive, a picture the installer
    // rejects, ...) and hints (worth knowing).
    std::vector<std::string> warnings;
    std::vector<std::string> hints;
    // What the package's param.sfo says ("" when it could not be read).
    std::string titleId, title, category, appVer;
    std::string sfo;       // the game's param.sfo as the package holds it ("" when not read)
    bool stopped = false;  // the check was stopped before the end
    bool sound() const { return problems.empty() && !stopped; }
};

// Separates a package's problems on its line.
inline constexpr const char* kProblemSeparator = "；";

// "PATH: 正常", "PATH: 正常（提示：…；…）" when there are only hints, else
// "PATH: " and every finding after its grade ("错误：", "警告：", "提示："),
// errors first, separated by "；".
std::string verdictLine(const Verdict& v);

// Checks one package, opening it once. stop, when given, ends the check
// early (stopped set). bytesRead, when given, grows by the bytes
// decompressed as they are; bytesToRead, when given, is set to the bytes
// the check will decompress once its directory is read (a ZIP's entry
// sizes; for other formats the size of their volumes stands in). threads
// 0: one per core (up to 4); a ZIP's entries are shared among them, other
// formats are read on one thread.
Verdict checkPackage(const std::string& path, const std::atomic<bool>* stop = nullptr,
                     unsigned threads = 0, std::atomic<std::uint64_t>* bytesRead = nullptr,
                     const RuleOptions& options = {},
                     std::atomic<std::uint64_t>* bytesToRead = nullptr);

}  // namespace kestrow::check
