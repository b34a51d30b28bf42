#include "archive/packages.h"

#include "archive/volumes.h"
#include "services/fs.h"

namespace kestrow::archive {

namespace {

void walk(const std::string& folder, bool archives, fs::VisitedFolders& visited,
          std::vector<std::string>& out) {
    for (const auto& file : fs::listFiles(folder))
        if (isPackage(file, archives)) out.push_back(file);
    for (const auto& sub : fs::listFolders(folder, &visited)) walk(sub, archives, visited, out);
}

}  // namespace

FileKind fileKindOf(const std::string& path) {
    const std::string kind = fs::kindOf(path);
    if (kind == "VPK") return FileKind::Vpk;
    if (kind == "ZIP") return FileKind::Zip;
    if (kind == "RAR") return isLaterVolume(path) ? FileKind::LaterVolume : FileKind::Rar;
    return FileKind::Other;
}

bool isPackage(FileKind kind, bool archives) {
    if (kind == FileKind::Vpk) return true;
    return archives && (kind == FileKind::Zip || kind == FileKind::Rar);
}

bool isPackage(const std::string& path, bool archives) {
    return isPackage(fileKindOf(path), archives);
}

std::vector<std::string> batchPackages(const std::string& source, bool archives) {
    const std::string path = fs::normalPath(source);
    if (fs::isFile(path)) return {path};
    std::vector<std::string> out;
    fs::VisitedFolders visited;
    if (visited.first(path)) walk(path, archives, visited, out);
    return out;
}

}  // namespace kestrow::archive
