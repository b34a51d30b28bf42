#include "archive/staging.h"

#include <cerrno>
#include <cstring>
#include <vector>

#include "archive/disk_writer.h"
#include "platform/files.h"
#include "platform/path_rules.h"
#include "services/fs.h"

namespace kestrow::archive {

namespace {

namespace files = platform::files;

constexpr int kMaxDepth = 256;

bool moveFolderInto(int src, int dst, const std::string& name, std::string& why, int depth);

bool moveTree(int src, int dst, std::string& why, int depth) {
    if (depth > kMaxDepth) {
        why = "文件夹层次过深";
        return false;
    }
    // Work files that a crashed run left in the target go as it is entered.
    removeStaleWorkFiles(dst);
    std::vector<std::string> names;
    if (!files::listAt(src, names)) {
        why = std::strerror(errno);
        return false;
    }
    for (const auto& name : names) {
        const auto st = files::infoAt(src, name);
        if (!st) continue;
        if (st->folder()) {
            if (!moveFolderInto(src, dst, name, why, depth)) return false;
        } else if (st->regular()) {
            if (!files::renameAt(src, name, dst, name, true)) {
                why = "无法移入 " + name + "：" + std::strerror(errno);
                return false;
            }
        }
    }
    return true;
}

// The folder name of src into dst: renamed whole when dst has no entry of
// that name, else merged into dst's real folder of that name.
bool moveFolderInto(int src, int dst, const std::string& name, std::string& why, int depth) {
    if (files::renameAt(src, name, dst, name, false)) return true;
    if (!files::makeFolderAt(dst, name) && errno != EEXIST) {
        why = "无法创建文件夹 " + name + "：" + std::strerror(errno);
        return false;
    }
    int from = files::openFolderAt(src, name);
    int to = files::openFolderAt(dst, name);
    const bool ok = from >= 0 && to >= 0 && moveTree(from, to, why, depth + 1);
    if (from < 0 || to < 0) why = "无法写入文件夹 " + name;
    if (from >= 0) files::close(from);
    if (to >= 0) files::close(to);
    return ok;
}

}  // namespace

bool moveTreeInto(int src, int dst, std::string& why) { return moveTree(src, dst, why, 0); }

namespace {

// The folder a staging folder for a target in parent goes in: parent, or the
// nearest folder above it whose path holds none of avoid's characters and
// that lies on parent's file system (the staged content is renamed into
// place). "" when there is none.
std::string stagingHome(const std::string& parent, const char* avoid) {
    const auto parentSt = files::infoOf(parent);
    if (!parentSt) return {};
    std::string home = parent;
    while (home.find_first_of(avoid) != std::string::npos) {
        home = fs::parentOf(home);
        if (home.empty()) home = "/";
        const auto st = files::infoOf(home);
        if (!st || st->device != parentSt->device) return {};
    }
    return home;
}

}  // namespace

StagingFolder::StagingFolder(const std::string& target, const char* avoid)
    : target_(fs::normalPath(target)) {
    std::string parent = fs::parentOf(target_);
    if (parent.empty()) parent = target_.rfind('/', 0) == 0 ? "/" : ".";
    if (!fs::makeDirs(parent)) {
        why_ = "无法创建文件夹 " + platform::displayPath(parent);
        return;
    }
    const std::string home = stagingHome(parent, avoid);
    if (home.empty()) {
        why_ = "路径 " + platform::displayPath(parent) + " 含有 7-Zip 视为通配符的字符（" +
               std::string(avoid) + "），且同一磁盘上没有可存放临时文件夹的上层文件夹";
        return;
    }
    // Staging folders of a run that crashed go first. The new one gets a
    // folder's usual mode: it becomes the target when that is not there.
    removeStaleWorkFilesIn(home);
    if (home != parent) removeStaleWorkFilesIn(parent);
    const std::string stage = home + (home == "/" ? "" : "/") + workFileName(".stage");
    if (!files::makeFolder(stage)) {
        why_ = "无法创建文件夹 " + platform::displayPath(stage) + "：" + std::strerror(errno);
        return;
    }
    path_ = stage;
}

StagingFolder::~StagingFolder() {
    if (!path_.empty()) fs::removeTree(path_);
}

bool StagingFolder::commit() {
    // The common case: a new target takes the staged folder whole.
    if (!fs::exists(target_) && files::rename(path_, target_)) {
        path_.clear();
        return true;
    }
    if (!fs::makeDirs(target_)) {
        why_ = "无法创建文件夹 " + platform::displayPath(target_);
        return false;
    }
    int from = files::openFolder(path_);
    int to = files::openFolder(target_, false);
    const bool ok = from >= 0 && to >= 0 && moveTreeInto(from, to, why_);
    if ((from < 0 || to < 0) && why_.empty()) why_ = "无法写入 " + platform::displayPath(target_);
    if (from >= 0) files::close(from);
    if (to >= 0) files::close(to);
    return ok;
}

}  // namespace kestrow::archive
