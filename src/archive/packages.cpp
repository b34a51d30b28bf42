/*
 * Sorts files into package kinds by name and gathers the packages a batch will read, along with
 * reasons for those it must pass over. A folder is walked recursively: each folder's files are
 * listed once, classified, checked for unreadable volumes, then filtered by the archives setting.
 * A file given directly skips the walk but goes through the same pass-over checks. The kind table
 * drives the name tests, except that RAR volumes need a further look at the name.
 */
#include "archive/packages.h"

#include <map>

#include "archive/volumes.h"
#include "services/fs.h"

namespace kestrow::archive {

namespace {

// The later volumes among files that are no regular files, by the first
// volume of their set: reading the set would open them, so it is passed over.
std::map<std::string, std::string> brokenSets(const std::vector<std::string>& files) {
    // Keyed by the first volume's path, which callers look up by exact match; emplace keeps the
    // first bad volume listed when a set has several.
    std::map<std::string, std::string> out;
    for (const auto& file : files)
        if (isLaterVolume(file) && !fs::passOverReason(file).empty())
            out.emplace(firstVolumeOf(file), fs::fileName(file));
    return out;
}

std::string brokenSetReason(const std::string& volumeName) {
    return "分卷 " + volumeName + " " + fs::kNotRegularFile;
}

void walk(const std::string& folder, bool archives, fs::VisitedFolders& visited,
          std::vector<std::string>& out, std::vector<FileProblem>* passedOver) {
    for (const auto& file : walkFiles(folder)) {
        // Filtering comes before the pass-over test, so with archives off an unreadable ZIP is not
        // reported either.
        if (!isPackage(file.kind, archives)) continue;
        if (file.passOver.empty())
            out.push_back(file.path);
        else if (passedOver)
            passedOver->push_back({file.path, fs::kWalkStep, file.passOver});
    }
    for (const auto& sub : fs::listFolders(folder, &visited, passedOver))
        walk(sub, archives, visited, out, passedOver);
}

}  // namespace

const PackageKind* packageKind(FileKind kind) {
    for (const auto& k : kPackageKinds)
        if (k.kind == kind) return &k;
    return nullptr;
}

bool hasPackageName(const std::string& path) {
    const std::string mark = fs::kindOf(path);
    for (const auto& k : kPackageKinds)
        if (mark == k.mark) return true;
    return false;
}

FileKind fileKindOf(const std::string& path) {
    const std::string mark = fs::kindOf(path);
    // RAR is settled before the table is searched: two rows share its mark, and the loop would
    // return Rar for a later volume too.
    if (mark == kindMark(FileKind::Rar))
        return isLaterVolume(path) ? FileKind::LaterVolume : FileKind::Rar;
    for (const auto& k : kPackageKinds)
        if (mark == k.mark) return k.kind;
    return FileKind::Other;
}

bool isPackage(FileKind kind, bool archives) {
    // Later volumes have a table row marked as archive, so without this a three-volume set would
    // count as three packages.
    if (kind == FileKind::LaterVolume) return false;  // counted with its first volume
    const PackageKind* k = packageKind(kind);
    return k && (!k->archive || archives);
}

bool isPackage(const std::string& path, bool archives) {
    return isPackage(fileKindOf(path), archives);
}

std::vector<WalkedFile> walkFiles(const std::string& folder) {
    const std::vector<std::string> files = fs::listFiles(folder);
    const auto broken = brokenSets(files);
    std::vector<WalkedFile> out;
    out.reserve(files.size());
    for (const auto& path : files) {
        WalkedFile file{path, fileKindOf(path), {}};
        // Checked as if archives were on, so the reasons do not depend on the batch's setting;
        // walk applies that afterwards.
        if (isPackage(file.kind, true)) {
            file.passOver = fs::passOverReason(path);
            auto set = broken.find(path);
            // The file's own reason wins over one about its set.
            if (file.passOver.empty() && set != broken.end())
                file.passOver = brokenSetReason(set->second);
        }
        out.push_back(std::move(file));
    }
    return out;
}

std::string passOverPackage(const std::string& package) {
    std::string why = fs::passOverReason(package);
    // Only a first RAR volume needs its folder listed to check the sibling volumes.
    if (!why.empty() || fileKindOf(package) != FileKind::Rar) return why;
    const auto broken = brokenSets(fs::listFiles(fs::parentOf(package)));
    auto set = broken.find(package);
    return set == broken.end() ? std::string() : brokenSetReason(set->second);
}

std::vector<std::string> batchPackages(const std::string& source, bool archives,
                                       std::vector<FileProblem>* passedOver) {
    const std::string path = fs::normalPath(source);
    // A file given directly is not tested against archives or its kind.
    if (fs::isFile(path)) {
        const std::string why = passOverPackage(path);
        if (why.empty()) return {path};
        if (passedOver) passedOver->push_back({path, fs::kWalkStep, why});
        return {};
    }
    std::vector<std::string> out;
    fs::VisitedFolders visited;
    if (visited.first(path)) walk(path, archives, visited, out, passedOver);
    return out;
}

}  // namespace kestrow::archive
