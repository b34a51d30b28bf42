#include "archive/disk_writer.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace kestrow::archive {

namespace {

constexpr const char* kPrefix = ".kestrow-";

std::atomic<std::uint64_t> gCounter{0};

// The process id in a work-file name, or 0 when the name is none of ours.
pid_t workFilePid(const std::string& name) {
    const std::size_t prefix = std::strlen(kPrefix);
    if (name.compare(0, prefix, kPrefix) != 0) return 0;
    bool part = name.size() > 5 && name.compare(name.size() - 5, 5, ".part") == 0;
    bool stage = name.size() > 6 && name.compare(name.size() - 6, 6, ".stage") == 0;
    if (!part && !stage) return 0;
    std::size_t dash = name.find('-', prefix);
    if (dash == std::string::npos || dash == prefix || dash - prefix > 10) return 0;
    long pid = 0;
    for (std::size_t i = prefix; i < dash; ++i) {
        if (name[i] < '0' || name[i] > '9') return 0;
        pid = pid * 10 + (name[i] - '0');
    }
    return pid > 0 ? static_cast<pid_t>(pid) : 0;
}

bool processGone(pid_t pid) { return ::kill(pid, 0) != 0 && errno == ESRCH; }

// Removes name below dirFd with everything in it, never following a link.
void removeAt(int dirFd, const char* name, int depth = 0) {
    if (::unlinkat(dirFd, name, 0) == 0 || errno == ENOENT) return;
    if (depth > 64) return;
    int fd = ::openat(dirFd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return;
    DIR* dir = ::fdopendir(fd);
    if (!dir) {
        ::close(fd);
        return;
    }
    std::vector<std::string> names;
    while (struct dirent* d = ::readdir(dir))
        if (std::strcmp(d->d_name, ".") != 0 && std::strcmp(d->d_name, "..") != 0)
            names.emplace_back(d->d_name);
    for (const auto& n : names) removeAt(::dirfd(dir), n.c_str(), depth + 1);
    ::closedir(dir);
    ::unlinkat(dirFd, name, AT_REMOVEDIR);
}

}  // namespace

bool isWorkFileName(const std::string& name) { return workFilePid(name) != 0; }

std::string workFileName(const char* suffix) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%s%ld-%llx%s", kPrefix, static_cast<long>(::getpid()),
                  static_cast<unsigned long long>(gCounter.fetch_add(1)), suffix);
    return buf;
}

void removeStaleWorkFiles(int dirFd) {
    int fd = ::openat(dirFd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    DIR* dir = ::fdopendir(fd);
    if (!dir) {
        ::close(fd);
        return;
    }
    std::vector<std::string> stale;
    while (struct dirent* d = ::readdir(dir)) {
        if (d->d_name[0] != '.') continue;
        pid_t pid = workFilePid(d->d_name);
        if (pid != 0 && processGone(pid)) stale.emplace_back(d->d_name);
    }
    ::closedir(dir);
    for (const auto& name : stale) removeAt(dirFd, name.c_str());
}

void removeStaleWorkFilesIn(const std::string& folder) {
    int fd = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    removeStaleWorkFiles(fd);
    ::close(fd);
}

DiskWriter::DiskWriter(int rootFd) : rootFd_(rootFd) { opened(rootFd); }

DiskWriter::~DiskWriter() {
    abortFile();
    closeFolders();
}

bool DiskWriter::fail() {
    errno_ = errno;
    return false;
}

// Every folder this writer opens is cleared of work files that a crashed
// run left there.
void DiskWriter::opened(int fd) { removeStaleWorkFiles(fd); }

bool DiskWriter::makeFolder(const std::vector<std::string>& names) {
    trimCache();
    return folder(names, names.size()) >= 0;
}

bool DiskWriter::openWorkFile(mode_t mode) {
#ifdef O_TMPFILE
    if (tmpfileState_ == 0) {
        // Naming an unnamed file needs /proc; find out once, on a file of
        // its own (an unnamed file can be named only once), whether that
        // works here before relying on it.
        tmpfileState_ = -1;
        int probeFd = ::openat(dirFd_, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
        if (probeFd >= 0) {
            std::string probe = workFileName(".part");
            char proc[64];
            std::snprintf(proc, sizeof proc, "/proc/self/fd/%d", probeFd);
            if (::linkat(AT_FDCWD, proc, dirFd_, probe.c_str(), AT_SYMLINK_FOLLOW) == 0) {
                ::unlinkat(dirFd_, probe.c_str(), 0);
                tmpfileState_ = 1;
            }
            ::close(probeFd);
        }
    }
    if (tmpfileState_ > 0) {
        fd_ = ::openat(dirFd_, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, mode);
        if (fd_ >= 0) {
            unnamed_ = true;
            return true;
        }
        // A folder on another file system may lack what the first one had.
        if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) return fail();
    }
#endif
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::string tmp = workFileName(".part");
        fd_ = ::openat(dirFd_, tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW,
                       mode);
        if (fd_ >= 0) {
            tmpName_ = tmp;
            unnamed_ = false;
            return true;
        }
        if (errno != EEXIST) return fail();
    }
    return fail();
}

bool DiskWriter::beginFile(const std::vector<std::string>& names, mode_t mode) {
    abortFile();
    trimCache();
    errno_ = 0;
    dirFd_ = folder(names, names.size() - 1);
    if (dirFd_ < 0) return false;
    name_ = names.back();
    pos_ = end_ = 0;
    return openWorkFile(mode);
}

bool DiskWriter::write(const void* data, std::size_t size, std::int64_t offset) {
    if (fd_ < 0 || offset < 0) return false;
    auto off = static_cast<std::uint64_t>(offset);
    const char* p = static_cast<const char*>(data);
    if (off != pos_ && ::lseek(fd_, static_cast<off_t>(off), SEEK_SET) < 0) return fail();
    pos_ = off;
    while (size > 0) {
        ssize_t n = ::write(fd_, p, size);
        if (n < 0) {
            if (errno == EINTR) continue;
            return fail();
        }
        p += n;
        size -= static_cast<std::size_t>(n);
        pos_ += static_cast<std::uint64_t>(n);
    }
    end_ = std::max(end_, pos_);
    return true;
}

bool DiskWriter::commit(const struct timespec* mtime, struct stat* written) {
    if (fd_ < 0) return false;
    bool ok = true;
    if (mtime) {
        struct timespec times[2] = {{0, UTIME_OMIT}, *mtime};
        ::futimens(fd_, times);
    }
    if (written && ::fstat(fd_, written) != 0) ok = fail();
    if (ok && unnamed_) {
        // The unnamed file gets a work name first, then the target's name
        // in one rename, which replaces an older file of that name.
        std::string tmp = workFileName(".part");
        char proc[64];
        std::snprintf(proc, sizeof proc, "/proc/self/fd/%d", fd_);
        if (::linkat(AT_FDCWD, proc, dirFd_, tmp.c_str(), AT_SYMLINK_FOLLOW) == 0)
            tmpName_ = tmp;
        else
            ok = fail();
    }
    if (::close(fd_) != 0 && ok) ok = fail();  // delayed write errors (NFS, quotas)
    fd_ = -1;
    if (ok && ::renameat(dirFd_, tmpName_.c_str(), dirFd_, name_.c_str()) != 0) ok = fail();
    if (!ok && !tmpName_.empty()) ::unlinkat(dirFd_, tmpName_.c_str(), 0);
    tmpName_.clear();
    return ok;
}

void DiskWriter::abortFile() {
    if (fd_ >= 0) {
        ::close(fd_);
        fd_ = -1;
    }
    if (!tmpName_.empty()) {
        ::unlinkat(dirFd_, tmpName_.c_str(), 0);
        tmpName_.clear();
    }
}

// The folder made of the first n names, created when missing; -1 when it
// cannot be made or is not a real folder (a symbolic link, a file).
int DiskWriter::folder(const std::vector<std::string>& names, std::size_t n) {
    if (n == 0) return rootFd_;
    std::string key;
    for (std::size_t i = 0; i < n; ++i) {
        key += names[i];
        key += '/';
    }
    if (auto it = cache_.find(key); it != cache_.end()) return it->second;
    int parent = folder(names, n - 1);
    if (parent < 0) return -1;
    const std::string& name = names[n - 1];
    if (::mkdirat(parent, name.c_str(), 0777) != 0 && errno != EEXIST) {
        fail();
        return -1;
    }
    int fd = ::openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        fail();
        return -1;
    }
    opened(fd);
    cache_.emplace(std::move(key), fd);
    return fd;
}

void DiskWriter::trimCache() {
    if (cache_.size() > 256) closeFolders();
}

void DiskWriter::closeFolders() {
    for (auto& [key, fd] : cache_) ::close(fd);
    cache_.clear();
}

}  // namespace kestrow::archive
