// The file operations of platform/files.h on POSIX (Linux) systems.
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <filesystem>

#include "platform/files.h"

namespace kestrow::platform::files {

namespace {

// A pipe, socket or device matches none of the three tests, so its kind stays at FileInfo's
// default.
FileInfo toInfo(const struct stat& st) {
    FileInfo i;
    if (S_ISREG(st.st_mode))
        i.kind = FileInfo::Kind::Regular;
    else if (S_ISDIR(st.st_mode))
        i.kind = FileInfo::Kind::Folder;
    else if (S_ISLNK(st.st_mode))
        i.kind = FileInfo::Kind::Link;
    i.size = static_cast<std::uint64_t>(st.st_size);
    i.mtimeSec = st.st_mtim.tv_sec;
    i.mtimeNsec = st.st_mtim.tv_nsec;
    i.device = static_cast<std::uint64_t>(st.st_dev);
    i.id = static_cast<std::uint64_t>(st.st_ino);
    // Drops the file type bits and keeps the permissions with setuid, setgid and sticky: 0100644
    // becomes 0644.
    i.mode = static_cast<std::uint32_t>(st.st_mode & 07777);
    return i;
}

}  // namespace

namespace {
// Atomic because openRead may load it on one thread while watchOpens stores it on another.
std::atomic<OpenWatcher> gOpenWatcher{nullptr};
}  // namespace

void watchOpens(OpenWatcher watcher) { gOpenWatcher = watcher; }

int openRead(const std::string& path) {
    // O_NONBLOCK keeps the open from waiting for a writer when path is a FIFO; reads of regular
    // files are unaffected.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    // The pointer is loaded once, so the test and the call use the same watcher even if watchOpens
    // swaps it in between. Failed opens are not reported.
    if (fd >= 0)
        if (const OpenWatcher watcher = gOpenWatcher) watcher(path);
    return fd;
}

// O_EXCL makes an existing name, even a dangling link, an error, so nothing is overwritten. The
// umask still trims mode.
int createNew(const std::string& path, std::uint32_t mode) {
    return ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW,
                  static_cast<mode_t>(mode));
}

// An empty path means the current folder. Without followLast only a link as the last component is
// refused; links earlier in the path are still followed.
int openFolder(const std::string& path, bool followLast) {
    return ::open(path.empty() ? "." : path.c_str(),
                  O_RDONLY | O_DIRECTORY | O_CLOEXEC | (followLast ? 0 : O_NOFOLLOW));
}

int openFolderAt(int dir, const std::string& name) {
    return ::openat(dir, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
}

int createAt(int dir, const std::string& name, std::uint32_t mode) {
    return ::openat(dir, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW,
                    static_cast<mode_t>(mode));
}

bool close(int fd) { return ::close(fd) == 0; }

std::int64_t readAt(int fd, void* buf, std::size_t n, std::uint64_t offset) {
    for (;;) {
        // pread leaves the descriptor's position alone, so threads can read through one fd at
        // different offsets.
        const ssize_t r = ::pread(fd, buf, n, static_cast<off_t>(offset));
        if (r < 0 && errno == EINTR) continue;
        return r;
    }
}

// Repeats readAt until n bytes are in or it returns 0 (end of file) or an error. Asking for 10
// bytes at offset 95 of a 100-byte file gets 5, then 0: got is 5 and the result false. With n of 0
// it is true without a read.
bool readFullAt(int fd, void* buf, std::size_t n, std::uint64_t offset, std::size_t* got) {
    auto* p = static_cast<char*>(buf);
    std::size_t done = 0;
    while (done < n) {
        const std::int64_t r = readAt(fd, p + done, n - done, offset + done);
        if (r <= 0) break;
        done += static_cast<std::size_t>(r);
    }
    if (got) *got = done;
    return done == n;
}

bool writeAll(int fd, const void* data, std::size_t n) {
    const char* p = static_cast<const char*>(data);
    while (n > 0) {
        const ssize_t r = ::write(fd, p, n);
        if (r < 0 && errno == EINTR) continue;
        // A write that takes nothing counts as failure; retrying it could loop forever.
        if (r <= 0) return false;
        p += r;
        n -= static_cast<std::size_t>(r);
    }
    return true;
}

// Unlike writeAll, leaves the descriptor's position alone. If 3 of 8 bytes are taken, the next
// round writes the other 5 at offset + 3.
bool writeAllAt(int fd, const void* data, std::size_t n, std::uint64_t offset) {
    const char* p = static_cast<const char*>(data);
    std::size_t done = 0;
    while (done < n) {
        const ssize_t r = ::pwrite(fd, p + done, n - done, static_cast<off_t>(offset + done));
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) return false;
        done += static_cast<std::size_t>(r);
    }
    return true;
}

bool seek(int fd, std::uint64_t offset) {
    return ::lseek(fd, static_cast<off_t>(offset), SEEK_SET) >= 0;
}

bool truncate(int fd, std::uint64_t size) { return ::ftruncate(fd, static_cast<off_t>(size)) == 0; }

bool reserve(int fd, std::uint64_t offset, std::uint64_t length) {
#ifdef __linux__
    // KEEP_SIZE sets blocks aside without changing the file's reported size, so the file grows
    // only as data is written.
    return ::fallocate(fd, FALLOC_FL_KEEP_SIZE, static_cast<off_t>(offset),
                       static_cast<off_t>(length)) == 0;
#else
    (void)fd;
    (void)offset;
    (void)length;
    return false;
#endif
}

bool sync(int fd) { return ::fsync(fd) == 0; }

bool setModified(int fd, std::int64_t sec, std::int64_t nsec) {
    // UTIME_OMIT leaves the access time as it is; only the second entry, the modification time, is
    // set.
    struct timespec times[2] = {{0, UTIME_OMIT},
                                {static_cast<time_t>(sec), static_cast<long>(nsec)}};
    return ::futimens(fd, times) == 0;
}

bool setMode(int fd, std::uint32_t mode) { return ::fchmod(fd, static_cast<mode_t>(mode)) == 0; }

std::int64_t copyRange(int from, std::uint64_t offset, int to, std::size_t n) {
    for (;;) {
        // The source offset is a local copy, so from's position stays put, while the null offset
        // for to writes at its current position and advances it. The result may be less than n,
        // and is 0 at the source's end.
        loff_t in = static_cast<loff_t>(offset);
        const ssize_t r = ::copy_file_range(from, &in, to, nullptr, n, 0);
        if (r < 0 && errno == EINTR) continue;
        if (r < 0) errno = EXDEV;  // the caller reads and writes instead
        return r;
    }
}

std::optional<FileInfo> info(int fd) {
    struct stat st {};
    if (::fstat(fd, &st) != 0) return std::nullopt;
    return toInfo(st);
}

// With follow a dangling link gives nullopt; without it the link itself is described.
std::optional<FileInfo> infoOf(const std::string& path, bool follow) {
    struct stat st {};
    if ((follow ? ::stat(path.c_str(), &st) : ::lstat(path.c_str(), &st)) != 0) return std::nullopt;
    return toInfo(st);
}

std::optional<FileInfo::Kind> kindOf(const std::string& path, bool follow) {
    const auto i = infoOf(path, follow);
    return i ? std::optional(i->kind) : std::nullopt;
}

std::optional<FileInfo> infoAt(int dir, const std::string& name, bool follow) {
    struct stat st {};
    if (::fstatat(dir, name.c_str(), &st, follow ? 0 : AT_SYMLINK_NOFOLLOW) != 0)
        return std::nullopt;
    return toInfo(st);
}

bool listAt(int dir, std::vector<std::string>& names) {
    // closedir closes the descriptor that fdopendir took over, so a fresh one is opened: the
    // caller's dir stays open and its read position is not shared.
    const int listFd = ::openat(dir, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    DIR* d = listFd >= 0 ? ::fdopendir(listFd) : nullptr;
    if (!d) {
        if (listFd >= 0) ::close(listFd);
        return false;
    }
    while (struct dirent* e = ::readdir(d))
        if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0)
            names.emplace_back(e->d_name);
    ::closedir(d);
    return true;
}

bool makeFolderAt(int dir, const std::string& name, std::uint32_t mode) {
    return ::mkdirat(dir, name.c_str(), static_cast<mode_t>(mode)) == 0;
}

bool makeFolder(const std::string& path, std::uint32_t mode) {
    return ::mkdir(path.c_str(), static_cast<mode_t>(mode)) == 0;
}

bool removeAt(int dir, const std::string& name) { return ::unlinkat(dir, name.c_str(), 0) == 0; }

bool removeFolderAt(int dir, const std::string& name) {
    return ::unlinkat(dir, name.c_str(), AT_REMOVEDIR) == 0;
}

bool removeFile(const std::string& path) { return ::unlink(path.c_str()) == 0; }

bool renameAt(int fromDir, const std::string& from, int toDir, const std::string& to,
              bool replace) {
    if (replace) return ::renameat(fromDir, from.c_str(), toDir, to.c_str()) == 0;
    // The kernel checks for an existing target and renames in one step, so no file made in between
    // can be replaced.
    return ::renameat2(fromDir, from.c_str(), toDir, to.c_str(), RENAME_NOREPLACE) == 0;
}

bool rename(const std::string& from, const std::string& to) {
    return ::rename(from.c_str(), to.c_str()) == 0;
}

bool copyFile(const std::string& from, const std::string& to) {
    std::error_code ec;
    return std::filesystem::copy_file(from, to, std::filesystem::copy_options::overwrite_existing,
                                      ec) &&
           !ec;
}

int openUnnamed(int dir, std::uint32_t mode) {
#ifdef O_TMPFILE
    // The file has no name and vanishes when closed unless nameUnnamed links it first. O_EXCL is
    // left out because it would forbid that link.
    return ::openat(dir, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, static_cast<mode_t>(mode));
#else
    (void)dir;
    (void)mode;
    errno = EOPNOTSUPP;
    return -1;
#endif
}

bool nameUnnamed(int fd, int dir, const std::string& name) {
    char proc[64];
    std::snprintf(proc, sizeof proc, "/proc/self/fd/%d", fd);
    // The /proc entry is itself a symbolic link; AT_SYMLINK_FOLLOW makes linkat name the open file
    // behind it. An existing name makes it fail.
    return ::linkat(AT_FDCWD, proc, dir, name.c_str(), AT_SYMLINK_FOLLOW) == 0;
}

long processId() { return static_cast<long>(::getpid()); }

// Signal 0 only tests for the process. A refusal with EPERM means it exists, so only ESRCH counts
// as gone.
bool processGone(long pid) { return ::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH; }

int openMessageFile() { return ::memfd_create("7-zip messages", MFD_CLOEXEC); }

std::string messageFilePath(int fd) {
    // Uses this process's number because /proc/self would mean the other process when that one
    // opens the path. It works only while fd stays open here.
    return "/proc/" + std::to_string(::getpid()) + "/fd/" + std::to_string(fd);
}

bool localTime(std::time_t t, std::tm& out) { return ::localtime_r(&t, &out) != nullptr; }

// pathTemplate must end in XXXXXX; those letters are replaced in place, so afterwards it holds the
// created file's path.
int createTemp(std::string& pathTemplate) { return ::mkostemp(pathTemplate.data(), O_CLOEXEC); }

std::string makeTempFolder(const std::string& prefix) {
    std::string path = prefix + "XXXXXX";
    // mkdtemp fills in the six X's and makes the folder for its owner only; an empty result
    // signals failure, as tellsCaseApart expects.
    if (!::mkdtemp(path.data())) return {};
    return path;
}

}  // namespace kestrow::platform::files
