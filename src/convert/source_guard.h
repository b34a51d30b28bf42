#pragma once
// What no step of a conversion batch may remove or rename: the batch's source
// (a folder or one file), its done folder, and the package files the batch
// found in its source when it started. A save root may be the source folder
// itself, or hold it; the TITLE_ID renaming, a scan hit or the game lift
// would otherwise delete packages the batch has not reached yet, or those it
// has already moved aside.
#include <string>
#include <vector>

namespace kestrow::convert {

inline constexpr const char* kDoneFolderName = "完成转换vpk文件夹";

// The folder finished packages are moved into. For a source folder D/vpk it
// is the sibling D/vpk完成转换vpk文件夹; for a source file D/vpk/a.vpk (or a
// source that ends in a separator and holds files) it is D/vpk/完成转换vpk文件夹.
std::string doneFolderFor(const std::string& source);

class SourceGuard {
public:
    // Notes the source, every VPK, ZIP and RAR file below it (any depth, links
    // to folders followed, each real folder once) and its done folder.
    void protectSource(const std::string& source);
    // Notes one more folder that must stay (a done folder the batch used).
    void protectFolder(const std::string& folder);
    // True when folder is, or holds, something noted. A package that has left
    // its place (moved aside, deleted on a scan hit) no longer counts. A link
    // is judged as itself: removing or renaming a link leaves its target alone.
    bool guards(const std::string& folder) const;

private:
    std::vector<std::string> folders_;   // real paths
    std::vector<std::string> packages_;  // real paths, sorted
};

}  // namespace kestrow::convert
