#include "convert/source_guard.h"

#include <algorithm>
#include <filesystem>
#include <system_error>

#include "archive/packages.h"
#include "services/fs.h"

namespace kestrow::convert {

namespace {

// The path with every link before its last part resolved; the last part is
// kept as it is, so a link stays a link. In the form paths are compared in
// (fs::comparablePath), as are all the guard keeps.
std::string realOf(const std::string& given) {
    const std::string path = fs::comparablePath(given);
    std::error_code ec;
    const std::string name = fs::fileName(path);
    std::string parent = fs::parentOf(path);
    if (parent.empty()) parent = path.rfind(fs::kSep, 0) == 0 ? "/" : ".";
    auto real = std::filesystem::weakly_canonical(fs::toPath(parent), ec);
    if (ec) return fs::comparablePath(fs::normalPath(path));
    std::string out = fs::comparablePath(fs::fromPath(real));
    if (name.empty()) return out;
    if (out.empty() || out.back() != fs::kSep) out += fs::kSep;
    return out + name;
}

// The folder with every link resolved, in the form paths are compared in.
std::string realFolder(const std::string& folder) {
    std::error_code ec;
    auto real = std::filesystem::weakly_canonical(fs::toPath(fs::comparablePath(folder)), ec);
    return fs::comparablePath(ec ? fs::normalPath(folder) : fs::fromPath(real));
}

// True when path is folder or lies below it.
bool within(const std::string& path, const std::string& folder) {
    if (path.size() < folder.size() || path.compare(0, folder.size(), folder) != 0) return false;
    return path.size() == folder.size() || folder.back() == fs::kSep ||
           path[folder.size()] == fs::kSep;
}

bool isPackageName(const std::string& path) { return archive::hasPackageName(path); }

void notePackages(const std::string& folder, fs::VisitedFolders& visited,
                  std::vector<std::string>& out) {
    const std::string real = realFolder(folder);
    for (const auto& file : fs::listFiles(folder))
        if (isPackageName(file))
            out.push_back(fs::comparablePath(real + fs::kSep + fs::fileName(file)));
    for (const auto& sub : fs::listFolders(folder, &visited)) notePackages(sub, visited, out);
}

}  // namespace

std::string doneFolderFor(const std::string& source) {
    std::string parent = source;
    bool sourceIsFile = fs::isFile(source);
    if (!sourceIsFile && !source.empty() && source.back() == fs::kSep)
        sourceIsFile = !fs::listFiles(source).empty();
    if (sourceIsFile) {
        auto pos = source.rfind(fs::kSep);
        parent = pos == std::string::npos ? std::string() : source.substr(0, pos + 1);
    }
    return parent + kDoneFolderName;
}

void SourceGuard::protectSource(const std::string& source) {
    if (fs::isFile(source)) {
        packages_.push_back(realOf(source));
    } else if (fs::isDir(source)) {
        folders_.push_back(realFolder(source));
        fs::VisitedFolders visited;
        visited.first(source);
        notePackages(source, visited, packages_);
    }
    // Sorted, the packages below one folder stand together (guards).
    std::sort(packages_.begin(), packages_.end());
    protectFolder(doneFolderFor(source));
}

void SourceGuard::protectFolder(const std::string& folder) {
    if (!folder.empty()) folders_.push_back(realFolder(folder));
}

bool SourceGuard::guards(const std::string& folder) const {
    if (folder.empty()) return false;
    const std::string real = realOf(folder);
    for (const auto& f : folders_)
        if (within(f, real)) return true;
    for (auto it = std::lower_bound(packages_.begin(), packages_.end(), real);
         it != packages_.end() && it->compare(0, real.size(), real) == 0; ++it)
        if (within(*it, real) && fs::exists(*it)) return true;
    return false;
}

}  // namespace kestrow::convert
