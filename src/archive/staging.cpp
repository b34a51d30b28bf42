#include "archive/staging.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "archive/disk_writer.h"
#include "services/fs.h"

namespace kestrow::archive {

namespace {

constexpr int kMaxDepth = 256;

// The names in the open folder fd, "." and ".." left out.
bool namesIn(int fd, std::vector<std::string>& names) {
    int listFd = ::openat(fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    DIR* dir = listFd >= 0 ? ::fdopendir(listFd) : nullptr;
    if (!dir) {
        if (listFd >= 0) ::close(listFd);
        return false;
    }
    while (struct dirent* d = ::readdir(dir))
        if (std::strcmp(d->d_name, ".") != 0 && std::strcmp(d->d_name, "..") != 0)
            names.emplace_back(d->d_name);
    ::closedir(dir);
    return true;
}

bool moveFolderInto(int src, int dst, const std::string& name, std::string& why, int depth);

bool moveTree(int src, int dst, std::string& why, int depth) {
    if (depth > kMaxDepth) {
        why = "文件夹层次过深";
        return false;
    }
    // Work files that a crashed run left in the target go as it is entered.
    removeStaleWorkFiles(dst);
    std::vector<std::string> names;
    if (!namesIn(src, names)) {
        why = std::strerror(errno);
        return false;
    }
    for (const auto& name : names) {
        struct stat st {};
        if (::fstatat(src, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
        if (S_ISDIR(st.st_mode)) {
            if (!moveFolderInto(src, dst, name, why, depth)) return false;
        } else if (S_ISREG(st.st_mode)) {
            if (::renameat(src, name.c_str(), dst, name.c_str()) != 0) {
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
    if (::renameat2(src, name.c_str(), dst, name.c_str(), RENAME_NOREPLACE) == 0) return true;
    if (::mkdirat(dst, name.c_str(), 0777) != 0 && errno != EEXIST) {
        why = "无法创建文件夹 " + name + "：" + std::strerror(errno);
        return false;
    }
    int from = ::openat(src, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    int to = ::openat(dst, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    const bool ok = from >= 0 && to >= 0 && moveTree(from, to, why, depth + 1);
    if (from < 0 || to < 0) why = "无法写入文件夹 " + name;
    if (from >= 0) ::close(from);
    if (to >= 0) ::close(to);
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
    struct stat parentSt {};
    if (::stat(parent.c_str(), &parentSt) != 0) return {};
    std::string home = parent;
    while (home.find_first_of(avoid) != std::string::npos) {
        home = fs::parentOf(home);
        if (home.empty()) home = "/";
        struct stat st {};
        if (::stat(home.c_str(), &st) != 0 || st.st_dev != parentSt.st_dev) return {};
    }
    return home;
}

}  // namespace

StagingFolder::StagingFolder(const std::string& target, const char* avoid)
    : target_(fs::normalPath(target)) {
    std::string parent = fs::parentOf(target_);
    if (parent.empty()) parent = target_.rfind('/', 0) == 0 ? "/" : ".";
    if (!fs::makeDirs(parent)) {
        why_ = "无法创建文件夹 " + parent;
        return;
    }
    const std::string home = stagingHome(parent, avoid);
    if (home.empty()) {
        why_ = "路径 " + parent + " 含有 7-Zip 视为通配符的字符（" + std::string(avoid) +
               "），且同一磁盘上没有可存放临时文件夹的上层文件夹";
        return;
    }
    // Staging folders of a run that crashed go first. The new one gets a
    // folder's usual mode: it becomes the target when that is not there.
    removeStaleWorkFilesIn(home);
    if (home != parent) removeStaleWorkFilesIn(parent);
    const std::string stage = home + (home == "/" ? "" : "/") + workFileName(".stage");
    if (::mkdir(stage.c_str(), 0777) != 0) {
        why_ = "无法创建文件夹 " + stage + "：" + std::strerror(errno);
        return;
    }
    path_ = stage;
}

StagingFolder::~StagingFolder() {
    if (!path_.empty()) fs::removeTree(path_);
}

bool StagingFolder::commit() {
    // The common case: a new target takes the staged folder whole.
    if (!fs::exists(target_) && ::rename(path_.c_str(), target_.c_str()) == 0) {
        path_.clear();
        return true;
    }
    if (!fs::makeDirs(target_)) {
        why_ = "无法创建文件夹 " + target_;
        return false;
    }
    int from = ::open(path_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    int to = ::open(target_.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    const bool ok = from >= 0 && to >= 0 && moveTreeInto(from, to, why_);
    if ((from < 0 || to < 0) && why_.empty()) why_ = "无法写入 " + target_;
    if (from >= 0) ::close(from);
    if (to >= 0) ::close(to);
    return ok;
}

}  // namespace kestrow::archive
