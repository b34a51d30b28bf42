#include "archive/disk_writer.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/files.h"

namespace kestrow::archive {

namespace {

constexpr const char* kPrefix = ".kestrow-";

namespace files = platform::files;

std::atomic<std::uint64_t> gCounter{0};

// The process id in a work-file name, or 0 when the name is none of ours.
long workFilePid(const std::string& name) {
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
    return pid > 0 ? pid : 0;
}

// Removes name below dirFd with everything in it, never following a link.
void removeAt(int dirFd, const std::string& name, int depth = 0) {
    if (files::removeAt(dirFd, name) || errno == ENOENT) return;
    if (depth > 64) return;
    int fd = files::openFolderAt(dirFd, name);
    if (fd < 0) return;
    std::vector<std::string> names;
    files::listAt(fd, names);
    for (const auto& n : names) removeAt(fd, n, depth + 1);
    // Windows removes no folder while a handle on it is open.
    files::close(fd);
    files::removeFolderAt(dirFd, name);
}

}  // namespace

bool isWorkFileName(const std::string& name) { return workFilePid(name) != 0; }

std::string workFileName(const char* suffix) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%s%ld-%llx%s", kPrefix, files::processId(),
                  static_cast<unsigned long long>(gCounter.fetch_add(1)), suffix);
    return buf;
}

void removeStaleWorkFiles(int dirFd) {
    std::vector<std::string> names, stale;
    if (!files::listAt(dirFd, names)) return;
    for (const auto& name : names) {
        if (name[0] != '.') continue;
        const long pid = workFilePid(name);
        if (pid != 0 && files::processGone(pid)) stale.push_back(name);
    }
    for (const auto& name : stale) removeAt(dirFd, name);
}

void removeStaleWorkFilesIn(const std::string& folder) {
    int fd = files::openFolder(folder);
    if (fd < 0) return;
    removeStaleWorkFiles(fd);
    files::close(fd);
}

DiskWriter::DiskWriter(int rootFd, bool freshRoot) : rootFd_(rootFd), freshRoot_(freshRoot) {
    opened(rootFd);
}

DiskWriter::~DiskWriter() {
    abortFile();
    closeFolders();
}

bool DiskWriter::fail() {
    errno_ = errno;
    return false;
}

// Every folder this writer opens is cleared of work files that a crashed
// run left there; below a fresh root every folder is this extraction's own.
void DiskWriter::opened(int fd) {
    if (!freshRoot_) removeStaleWorkFiles(fd);
}

bool DiskWriter::makeFolder(const std::vector<std::string>& names) {
    trimCache();
    return folder(names, names.size()) >= 0;
}

bool DiskWriter::openWorkFile(std::uint32_t mode) {
    if (tmpfileState_ == 0) {
        // Naming an unnamed file needs /proc; find out once, on a file of
        // its own (an unnamed file can be named only once), whether that
        // works here before relying on it.
        tmpfileState_ = -1;
        int probeFd = files::openUnnamed(dirFd_, 0600);
        if (probeFd >= 0) {
            std::string probe = workFileName(".part");
            if (files::nameUnnamed(probeFd, dirFd_, probe)) {
                files::removeAt(dirFd_, probe);
                tmpfileState_ = 1;
            }
            files::close(probeFd);
        }
    }
    if (tmpfileState_ > 0) {
        fd_ = files::openUnnamed(dirFd_, mode);
        if (fd_ >= 0) {
            unnamed_ = true;
            return true;
        }
        // A folder on another file system may lack what the first one had.
        if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) return fail();
    }
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::string tmp = workFileName(".part");
        fd_ = files::createAt(dirFd_, tmp, mode);
        if (fd_ >= 0) {
            tmpName_ = tmp;
            unnamed_ = false;
            return true;
        }
        if (errno != EEXIST) return fail();
    }
    return fail();
}

bool DiskWriter::beginFile(const std::vector<std::string>& names, std::uint32_t mode) {
    abortFile();
    trimCache();
    errno_ = 0;
    dirFd_ = folder(names, names.size() - 1);
    if (dirFd_ < 0) return false;
    name_ = names.back();
    pos_ = end_ = 0;
    if (freshRoot_) {
        fd_ = files::createAt(dirFd_, name_, mode);
        named_ = fd_ >= 0;
        if (named_) return true;
    }
    return openWorkFile(mode);
}

bool DiskWriter::write(const void* data, std::size_t size, std::int64_t offset) {
    if (fd_ < 0 || offset < 0) return false;
    auto off = static_cast<std::uint64_t>(offset);
    const char* p = static_cast<const char*>(data);
    if (off != pos_ && !files::seek(fd_, off)) return fail();
    pos_ = off;
    if (!files::writeAll(fd_, p, size)) return fail();
    pos_ += size;
    end_ = std::max(end_, pos_);
    return true;
}

void DiskWriter::reserve(std::uint64_t end) {
    if (fd_ >= 0 && end > end_) files::reserve(fd_, end_, end - end_);
}

bool DiskWriter::commit(const Modified* mtime, platform::files::FileInfo* written) {
    if (fd_ < 0) return false;
    bool ok = true;
    if (mtime) files::setModified(fd_, mtime->sec, mtime->nsec);
    if (written) {
        if (auto i = files::info(fd_))
            *written = *i;
        else
            ok = fail();
    }
    if (named_) return closeNamed(ok);
    if (ok && unnamed_) {
        // The unnamed file gets a work name first, then the target's name
        // in one rename, which replaces an older file of that name.
        std::string tmp = workFileName(".part");
        if (files::nameUnnamed(fd_, dirFd_, tmp))
            tmpName_ = tmp;
        else
            ok = fail();
    }
    if (!files::close(fd_) && ok) ok = fail();  // delayed write errors (NFS, quotas)
    fd_ = -1;
    if (ok && !files::renameAt(dirFd_, tmpName_, dirFd_, name_, true)) ok = fail();
    if (!ok && !tmpName_.empty()) files::removeAt(dirFd_, tmpName_);
    tmpName_.clear();
    return ok;
}

// A file created under its name below a fresh root: closed, and removed
// when it did not get whole.
bool DiskWriter::closeNamed(bool ok) {
    named_ = false;
    if (!files::close(fd_) && ok) ok = fail();  // delayed write errors (NFS, quotas)
    fd_ = -1;
    if (!ok) files::removeAt(dirFd_, name_);
    return ok;
}

void DiskWriter::abortFile() {
    if (fd_ >= 0) {
        files::close(fd_);
        fd_ = -1;
    }
    if (named_) {
        named_ = false;
        files::removeAt(dirFd_, name_);
    }
    if (!tmpName_.empty()) {
        files::removeAt(dirFd_, tmpName_);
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
    if (!files::makeFolderAt(parent, name) && errno != EEXIST) {
        fail();
        return -1;
    }
    int fd = files::openFolderAt(parent, name);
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
    for (auto& [key, fd] : cache_) files::close(fd);
    cache_.clear();
}

}  // namespace kestrow::archive
