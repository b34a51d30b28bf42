// The file operations of platform/files.h on Windows: wide W calls on Win32
// handles, each wrapped in a C runtime descriptor so callers keep one int.
//
// Every file is opened sharing read, write and delete with other openers, as
// POSIX files are: a package being read can still be moved aside. Links are
// never followed where POSIX uses O_NOFOLLOW: such opens take the reparse
// point itself (FILE_FLAG_OPEN_REPARSE_POINT) and refuse it when it is a
// symbolic link or junction. A folder descriptor remembers the folder's
// path; the calls relative to it name their file by that path.
#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <atomic>
#include <cerrno>
#include <mutex>
#include <random>
#include <unordered_map>

#include "platform/files.h"
#include "platform/win32_text.h"

namespace kestrow::platform::files {

namespace {

using win32::failed;
using win32::narrow;
using win32::widePath;

constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
// 100 ns ticks between 1601 (file times) and 1970 (Unix times).
constexpr std::int64_t kEpochTicks = 116444736000000000LL;

// Guards gFolders: openFolderPath adds entries, close removes them, and folderPath returns a copy,
// so nothing refers into the map once the lock is released.
std::mutex gFoldersMutex;
std::unordered_map<int, std::wstring> gFolders;  // descriptor -> folder path

// The handle still belongs to the descriptor, so callers must not close it.
HANDLE handleOf(int fd) { return reinterpret_cast<HANDLE>(::_get_osfhandle(fd)); }

// A descriptor over h, which it then owns; -1 (and h closed) when none is left.
int adopt(HANDLE h, int flags) {
    // _O_BINARY stops the C runtime from translating line ends should the descriptor be used with
    // its own read and write calls.
    const int fd = ::_open_osfhandle(reinterpret_cast<intptr_t>(h), flags | _O_BINARY);
    if (fd < 0) {
        ::CloseHandle(h);
        errno = EMFILE;
    }
    return fd;
}

std::wstring folderPath(int dir) {
    std::lock_guard lock(gFoldersMutex);
    auto it = gFolders.find(dir);
    return it == gFolders.end() ? std::wstring() : it->second;
}

// The path of name inside the folder descriptor dir.
std::wstring pathAt(int dir, const std::string& name) {
    std::wstring base = folderPath(dir);
    if (!base.empty() && base.back() != L'\\') base += L'\\';
    // The name alone is no path of its own: the long form is the whole one's.
    return win32::longForm(base + win32::wideSeparated(name.empty() ? "." : name));
}

// True when Windows makes a file or folder under name as it is: no
// character it forbids, no trailing space or dot (which it drops: "a." would
// be made as "a", another entry's name), no device name (CON, PRN, AUX, NUL,
// COM1-9, LPT1-9, with any extension), whose "file" is the device.
bool heldName(std::wstring_view name) {
    if (name.empty() || name.back() == L' ' || name.back() == L'.') return false;
    for (wchar_t c : name)
        if (c < 0x20 || std::wstring_view(L"<>:\"/\\|?*").find(c) != std::wstring_view::npos)
            return false;
    // Device names count up to the first dot and without trailing spaces, in either case: "con
    // .txt" is cut to "con " and then "con", raised to "CON" and refused. A name such as ".cfg"
    // has an empty stem and passes.
    std::wstring stem(name.substr(0, name.find(L'.')));
    while (!stem.empty() && stem.back() == L' ') stem.pop_back();
    for (wchar_t& c : stem)
        if (c >= L'a' && c <= L'z') c = static_cast<wchar_t>(c - L'a' + L'A');
    if (stem == L"CON" || stem == L"PRN" || stem == L"AUX" || stem == L"NUL") return false;
    // Exactly four characters with a digit from 1 to 9, so COM1 is refused while COM0 and COM10
    // pass.
    return !(stem.size() == 4 && (stem.starts_with(L"COM") || stem.starts_with(L"LPT")) &&
             stem[3] >= L'1' && stem[3] <= L'9');
}

// The last name of a wide path (trailing separators aside).
std::wstring_view lastName(const std::wstring& path) {
    // "C:\a\b\" gives "b"; a path without any separator is returned whole.
    std::wstring_view p(path);
    while (p.size() > 1 && (p.back() == L'\\' || p.back() == L'/')) p.remove_suffix(1);
    const auto sep = p.find_last_of(L"\\/");
    return sep == std::wstring_view::npos ? p : p.substr(sep + 1);
}

// False with errno EILSEQ when Windows would not make path's last name as it is.
bool makeable(const std::wstring& path) {
    // Only the last name is checked, because that is the one about to be made; the folders above
    // it must exist already.
    if (heldName(lastName(path))) return true;
    errno = EILSEQ;
    return false;
}

// True for the reparse points that are links: symbolic links and junctions.
bool isLink(HANDLE h, DWORD attributes) {
    if (!(attributes & FILE_ATTRIBUTE_REPARSE_POINT)) return false;
    FILE_ATTRIBUTE_TAG_INFO tag{};
    // A reparse point whose tag cannot be read counts as a link, so the callers that refuse links
    // refuse it too.
    if (!::GetFileInformationByHandleEx(h, FileAttributeTagInfo, &tag, sizeof tag)) return true;
    // Other reparse points, such as placeholders of cloud storage, count as the file or folder
    // they appear to be.
    return tag.ReparseTag == IO_REPARSE_TAG_SYMLINK || tag.ReparseTag == IO_REPARSE_TAG_MOUNT_POINT;
}

// Links are tested first because a junction also carries the folder attribute and would otherwise
// be reported as a folder. A link shows up here only when the handle was opened on the reparse
// point itself; otherwise the handle is already that of the target.
std::optional<FileInfo> infoOfHandle(HANDLE h) {
    BY_HANDLE_FILE_INFORMATION bh{};
    if (!::GetFileInformationByHandle(h, &bh)) return failed(std::optional<FileInfo>());
    FileInfo i;
    if (isLink(h, bh.dwFileAttributes))
        i.kind = FileInfo::Kind::Link;
    else if (bh.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
        i.kind = FileInfo::Kind::Folder;
    else if (::GetFileType(h) == FILE_TYPE_DISK)
        i.kind = FileInfo::Kind::Regular;
    i.size = (static_cast<std::uint64_t>(bh.nFileSizeHigh) << 32) | bh.nFileSizeLow;
    const std::int64_t ticks =
        static_cast<std::int64_t>(
            (static_cast<std::uint64_t>(bh.ftLastWriteTime.dwHighDateTime) << 32) |
            bh.ftLastWriteTime.dwLowDateTime) -
        kEpochTicks;
    // Rounds down, also before 1970, so that the nanoseconds are never negative: -1 tick gives
    // second -1, and (-1 + 10000000) * 100 = 999999900 ns.
    i.mtimeSec = ticks >= 0 ? ticks / 10000000 : -((-ticks + 9999999) / 10000000);
    i.mtimeNsec = (ticks - i.mtimeSec * 10000000) * 100;
    // Volume serial number and file index together identify a file, as device and inode do on
    // POSIX.
    i.device = bh.dwVolumeSerialNumber;
    i.id = (static_cast<std::uint64_t>(bh.nFileIndexHigh) << 32) | bh.nFileIndexLow;
    const bool readOnly = bh.dwFileAttributes & FILE_ATTRIBUTE_READONLY;
    // Windows has no POSIX mode bits, so three fixed values stand for folder, read-only file and
    // writable file.
    i.mode = i.folder() ? 0755 : readOnly ? 0444 : 0644;
    return i;
}

// Opens a folder; with noFollow a link in its place fails (ELOOP).
int openFolderPath(const std::wstring& path, bool noFollow) {
    // CreateFileW opens a folder only with FILE_FLAG_BACKUP_SEMANTICS. The link and folder checks
    // below look at the opened handle, not at the path again, so they judge the very object the
    // descriptor will stand for.
    HANDLE h =
        ::CreateFileW(path.c_str(), FILE_LIST_DIRECTORY | FILE_READ_ATTRIBUTES, kShareAll, nullptr,
                      OPEN_EXISTING,
                      FILE_FLAG_BACKUP_SEMANTICS | (noFollow ? FILE_FLAG_OPEN_REPARSE_POINT : 0),
                      nullptr);
    if (h == INVALID_HANDLE_VALUE) return failed(-1);
    BY_HANDLE_FILE_INFORMATION bh{};
    if (!::GetFileInformationByHandle(h, &bh)) {
        ::CloseHandle(h);
        return failed(-1);
    }
    if (noFollow && isLink(h, bh.dwFileAttributes)) {
        ::CloseHandle(h);
        errno = ELOOP;
        return -1;
    }
    if (!(bh.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) {
        ::CloseHandle(h);
        errno = ENOTDIR;
        return -1;
    }
    const int fd = adopt(h, _O_RDONLY);
    if (fd >= 0) {
        std::lock_guard lock(gFoldersMutex);
        // From here on the calls relative to a folder can use fd. Only close takes the entry out
        // again, so a folder descriptor has to be closed through it.
        gFolders[fd] = path;
    }
    return fd;
}

// Only the owner's write bit (0200) of mode matters: without it the file becomes read-only, though
// the descriptor returned here can still write. CREATE_NEW fails when the name is taken, and a
// link under that name is not followed to its target.
int createPath(const std::wstring& path, std::uint32_t mode) {
    if (!makeable(path)) return -1;
    const DWORD attributes = (mode & 0200) ? FILE_ATTRIBUTE_NORMAL : FILE_ATTRIBUTE_READONLY;
    HANDLE h = ::CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, kShareAll, nullptr,
                             CREATE_NEW, attributes | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (h == INVALID_HANDLE_VALUE) return failed(-1);
    return adopt(h, 0);
}

// Asking for the attributes alone lets this work on files whose contents may not be read. With
// follow off, a link is described itself instead of its target.
std::optional<FileInfo> infoOfPath(const std::wstring& path, bool follow) {
    HANDLE h =
        ::CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES, kShareAll, nullptr, OPEN_EXISTING,
                      FILE_FLAG_BACKUP_SEMANTICS | (follow ? 0 : FILE_FLAG_OPEN_REPARSE_POINT),
                      nullptr);
    if (h == INVALID_HANDLE_VALUE) return failed(std::optional<FileInfo>());
    auto i = infoOfHandle(h);
    ::CloseHandle(h);
    return i;
}

bool removePath(const std::wstring& path) {
    if (::DeleteFileW(path.c_str())) return true;
    // Kept now, because the calls that follow replace the thread's last error, and the caller
    // should learn why the delete failed.
    DWORD error = ::GetLastError();
    const DWORD attributes = ::GetFileAttributesW(path.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES) {
        // A link to a folder is removed as a folder (the link, not its target).
        if ((attributes & FILE_ATTRIBUTE_DIRECTORY) && (attributes & FILE_ATTRIBUTE_REPARSE_POINT))
            return ::RemoveDirectoryW(path.c_str()) || failed(false);
        if (attributes & FILE_ATTRIBUTE_DIRECTORY) {
            errno = EISDIR;
            return false;
        }
        // POSIX removes a read-only file; so does this.
        if ((attributes & FILE_ATTRIBUTE_READONLY) &&
            ::SetFileAttributesW(path.c_str(), attributes & ~FILE_ATTRIBUTE_READONLY)) {
            if (::DeleteFileW(path.c_str())) return true;
            error = ::GetLastError();
        }
    }
    errno = win32::errnoOf(error);
    return false;
}

// Only the new name is checked, so an entry with an odd name can still be moved away from it.
// MOVEFILE_COPY_ALLOWED is not given: a file is not copied to another volume, the move fails
// instead.
bool movePath(const std::wstring& from, const std::wstring& to, bool replace) {
    if (!makeable(to)) return false;
    return ::MoveFileExW(from.c_str(), to.c_str(), replace ? MOVEFILE_REPLACE_EXISTING : 0) ||
           failed(false);
}

char randomChar() {
    static constexpr char kChars[] =
        "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    // One generator per thread needs no lock; the thread id in the seed helps keep threads from
    // drawing the same names.
    thread_local std::mt19937 gen{std::random_device{}() ^
                                  static_cast<unsigned>(::GetCurrentThreadId())};
    // The array has 62 characters and a terminating zero, so sizeof is 63 and the last index
    // allowed is 61.
    return kChars[std::uniform_int_distribution<std::size_t>(0, sizeof kChars - 2)(gen)];
}

}  // namespace

namespace {
std::atomic<OpenWatcher> gOpenWatcher{nullptr};
}  // namespace

void watchOpens(OpenWatcher watcher) { gOpenWatcher = watcher; }

int openRead(const std::string& path) {
    HANDLE h = ::CreateFileW(widePath(path).c_str(), GENERIC_READ, kShareAll, nullptr,
                             OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (h == INVALID_HANDLE_VALUE) return failed(-1);
    const int fd = adopt(h, _O_RDONLY);
    if (fd >= 0)
        if (const OpenWatcher watcher = gOpenWatcher) watcher(path);
    return fd;
}

int createNew(const std::string& path, std::uint32_t mode) {
    return createPath(widePath(path), mode);
}

int openFolder(const std::string& path, bool followLast) {
    // The flag turns round on the way: followLast true means noFollow false.
    return openFolderPath(widePath(path), !followLast);
}

int openFolderAt(int dir, const std::string& name) {
    // A link under name is refused with ELOOP, so going down folder by folder does not leave the
    // tree through a link.
    return openFolderPath(pathAt(dir, name), true);
}

int createAt(int dir, const std::string& name, std::uint32_t mode) {
    return createPath(pathAt(dir, name), mode);
}

bool close(int fd) {
    {
        // The entry goes before the descriptor is closed. In the other order another thread could
        // be given the same number for a new folder in between, and its fresh entry would be
        // erased.
        std::lock_guard lock(gFoldersMutex);
        gFolders.erase(fd);
    }
    return ::_close(fd) == 0;
}

std::int64_t readAt(int fd, void* buf, std::size_t n, std::uint64_t offset) {
    OVERLAPPED at{};
    // The offset travels in two halves: 0x123456789 becomes Offset 0x23456789 and OffsetHigh 1.
    at.Offset = static_cast<DWORD>(offset);
    at.OffsetHigh = static_cast<DWORD>(offset >> 32);
    DWORD got = 0;
    // Keeps the count within a DWORD; a larger request comes back short, and readFullAt asks for
    // the rest.
    const DWORD want = static_cast<DWORD>(std::min<std::size_t>(n, 1u << 30));
    if (!::ReadFile(handleOf(fd), buf, want, &got, &at)) {
        // A read at or past the end with an explicit offset fails with this code on Win32; callers
        // get 0, as from POSIX pread.
        if (::GetLastError() == ERROR_HANDLE_EOF) return 0;
        return failed(-1);
    }
    return got;
}

// False means either a failed read or a file that ends early; got, when given, receives the number
// of bytes that did arrive in both cases.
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

// Writes at the file's current position and moves it on. Zero bytes need no call and succeed.
bool writeAll(int fd, const void* data, std::size_t n) {
    const char* p = static_cast<const char*>(data);
    HANDLE h = handleOf(fd);
    while (n > 0) {
        DWORD wrote = 0;
        const DWORD want = static_cast<DWORD>(std::min<std::size_t>(n, 1u << 30));
        if (!::WriteFile(h, p, want, &wrote, nullptr)) return failed(false);
        // A successful write of nothing would repeat this loop for ever, so it is reported as a
        // full disk.
        if (wrote == 0) {
            errno = ENOSPC;
            return false;
        }
        p += wrote;
        n -= wrote;
    }
    return true;
}

bool writeAllAt(int fd, const void* data, std::size_t n, std::uint64_t offset) {
    // A write at an offset moves a Win32 file's position; POSIX's does not.
    HANDLE h = handleOf(fd);
    // Moving by zero from the current position only reads it, so that it can be put back after the
    // write.
    LARGE_INTEGER zero{}, here{};
    if (!::SetFilePointerEx(h, zero, &here, FILE_CURRENT)) return failed(false);
    LARGE_INTEGER to{};
    to.QuadPart = static_cast<LONGLONG>(offset);
    bool ok =
        ::SetFilePointerEx(h, to, nullptr, FILE_BEGIN) ? writeAll(fd, data, n) : failed(false);
    // Held over the move back, so that the caller sees the error of the write itself.
    const int err = errno;
    if (!::SetFilePointerEx(h, here, nullptr, FILE_BEGIN)) return failed(false);
    errno = err;
    return ok;
}

bool seek(int fd, std::uint64_t offset) {
    LARGE_INTEGER to{};
    to.QuadPart = static_cast<LONGLONG>(offset);
    return ::SetFilePointerEx(handleOf(fd), to, nullptr, FILE_BEGIN) || failed(false);
}

// Sets the length directly, without moving the file position as SetEndOfFile would require. A size
// beyond the end makes the file longer.
bool truncate(int fd, std::uint64_t size) {
    FILE_END_OF_FILE_INFO end{};
    end.EndOfFile.QuadPart = static_cast<LONGLONG>(size);
    return ::SetFileInformationByHandle(handleOf(fd), FileEndOfFileInfo, &end, sizeof end) ||
           failed(false);
}

// NTFS allocates a file's clusters as it grows; the hint is not taken.
bool reserve(int /*fd*/, std::uint64_t /*offset*/, std::uint64_t /*length*/) { return false; }

bool sync(int fd) {
    HANDLE h = handleOf(fd);
    if (::FlushFileBuffers(h)) return true;
    if (::GetLastError() != ERROR_ACCESS_DENIED) return failed(false);
    // A handle open for reading cannot flush: the file's data is flushed
    // through a handle of its own that may write.
    wchar_t name[MAX_PATH + 8];
    const DWORD n = ::GetFinalPathNameByHandleW(h, name, MAX_PATH + 8, FILE_NAME_NORMALIZED);
    if (n == 0 || n >= MAX_PATH + 8) return failed(false);
    HANDLE w = ::CreateFileW(name, GENERIC_WRITE, kShareAll, nullptr, OPEN_EXISTING, 0, nullptr);
    if (w == INVALID_HANDLE_VALUE) return failed(false);
    const bool ok = ::FlushFileBuffers(w) || failed(false);
    ::CloseHandle(w);
    return ok;
}

bool setModified(int fd, std::int64_t sec, std::int64_t nsec) {
    // The reverse of the sum in infoOfHandle, in steps of 100 ns: 1 s and 250 ns give 10000002
    // ticks after 1970, and the last 50 ns are lost. Second -1 with 999999900 ns gives -1 tick
    // again.
    const std::uint64_t ticks =
        static_cast<std::uint64_t>(sec * 10000000 + nsec / 100 + kEpochTicks);
    FILETIME ft{static_cast<DWORD>(ticks), static_cast<DWORD>(ticks >> 32)};
    // The two nulls leave creation and access time as they are. The descriptor needs write access,
    // as createNew gives; one from openRead lacks the right to change times.
    return ::SetFileTime(handleOf(fd), nullptr, nullptr, &ft) || failed(false);
}

// Only the owner's write bit counts, as in createPath. The present attributes are read first, so
// that hidden, system and the others survive the change.
bool setMode(int fd, std::uint32_t mode) {
    FILE_BASIC_INFO basic{};
    HANDLE h = handleOf(fd);
    if (!::GetFileInformationByHandleEx(h, FileBasicInfo, &basic, sizeof basic))
        return failed(false);
    if (mode & 0200)
        basic.FileAttributes &= ~static_cast<DWORD>(FILE_ATTRIBUTE_READONLY);
    else
        basic.FileAttributes |= FILE_ATTRIBUTE_READONLY;
    // Zero in this field tells Windows to leave the attributes alone, so clearing the last one has
    // to be written as FILE_ATTRIBUTE_NORMAL.
    if (basic.FileAttributes == 0) basic.FileAttributes = FILE_ATTRIBUTE_NORMAL;
    return ::SetFileInformationByHandle(h, FileBasicInfo, &basic, sizeof basic) || failed(false);
}

std::int64_t copyRange(int, std::uint64_t, int, std::size_t) {
    errno = EXDEV;  // no copy inside the system: the caller reads and writes
    return -1;
}

std::optional<FileInfo> info(int fd) { return infoOfHandle(handleOf(fd)); }

std::optional<FileInfo> infoOf(const std::string& path, bool follow) {
    return infoOfPath(widePath(path), follow);
}

std::optional<FileInfo::Kind> kindOf(const std::string& path, bool follow) {
    const std::wstring wide = widePath(path);
    // The attributes come from the path alone. GetFileInformationByHandle
    // also asks the volume for its serial number, which Wine answers
    // through its mount manager in another process: about 0.5 ms a file
    // there, against 10 us for this.
    WIN32_FILE_ATTRIBUTE_DATA data{};
    if (!::GetFileAttributesExW(wide.c_str(), GetFileExInfoStandard, &data))
        return failed(std::optional<FileInfo::Kind>());
    const DWORD a = data.dwFileAttributes;
    const auto cut = wide.find_last_of(L'\\');
    const std::wstring_view name = cut == std::wstring::npos
                                       ? std::wstring_view(wide)
                                       : std::wstring_view(wide).substr(cut + 1);
    // A link (or another reparse point), a device, and a name that reaches
    // one (NUL, COM1) are asked of the file itself, as infoOf does.
    if ((a & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DEVICE)) || !heldName(name) ||
        wide.starts_with(L"\\\\.\\")) {
        const auto i = infoOfPath(wide, follow);
        return i ? std::optional(i->kind) : std::nullopt;
    }
    return a & FILE_ATTRIBUTE_DIRECTORY ? FileInfo::Kind::Folder : FileInfo::Kind::Regular;
}

std::optional<FileInfo> infoAt(int dir, const std::string& name, bool follow) {
    return infoOfPath(pathAt(dir, name), follow);
}

// Names are added to what the vector already holds, in the order the file system gives them. A
// descriptor not opened as a folder fails with EBADF.
bool listAt(int dir, std::vector<std::string>& names) {
    std::wstring pattern = folderPath(dir);
    if (pattern.empty()) {
        errno = EBADF;
        return false;
    }
    if (pattern.back() != L'\\') pattern += L'\\';
    pattern += L'*';
    WIN32_FIND_DATAW found{};
    HANDLE h = ::FindFirstFileW(pattern.c_str(), &found);
    // An empty drive root has no "." entry and so finds nothing at all; that is an empty list, not
    // an error.
    if (h == INVALID_HANDLE_VALUE) return ::GetLastError() == ERROR_FILE_NOT_FOUND || failed(false);
    do {
        const std::wstring_view n = found.cFileName;
        if (n != L"." && n != L"..") names.push_back(narrow(n));
    } while (::FindNextFileW(h, &found));
    ::FindClose(h);
    return true;
}

bool makeFolderAt(int dir, const std::string& name, std::uint32_t) {
    const std::wstring path = pathAt(dir, name);
    // The mode is not used: the folder takes its access rights from its parent. A refused name
    // stops before the system call, so EILSEQ stays in errno.
    return makeable(path) && (::CreateDirectoryW(path.c_str(), nullptr) || failed(false));
}

bool makeFolder(const std::string& path, std::uint32_t) {
    const std::wstring wpath = widePath(path);
    return makeable(wpath) && (::CreateDirectoryW(wpath.c_str(), nullptr) || failed(false));
}

bool removeAt(int dir, const std::string& name) { return removePath(pathAt(dir, name)); }

bool removeFolderAt(int dir, const std::string& name) {
    // Works on empty folders only; a link to a folder is removed itself and its target stays.
    return ::RemoveDirectoryW(pathAt(dir, name).c_str()) || failed(false);
}

bool removeFile(const std::string& path) { return removePath(widePath(path)); }

bool renameAt(int fromDir, const std::string& from, int toDir, const std::string& to,
              bool replace) {
    return movePath(pathAt(fromDir, from), pathAt(toDir, to), replace);
}

bool rename(const std::string& from, const std::string& to) {
    // An existing file under the new name is replaced, which lets a finished work file take the
    // place of the old one.
    return movePath(widePath(from), widePath(to), true);
}

bool copyFile(const std::string& from, const std::string& to) {
    const std::wstring target = widePath(to);
    return makeable(target) &&
           (::CopyFileW(widePath(from).c_str(), target.c_str(), FALSE) || failed(false));
}

int openUnnamed(int, std::uint32_t) {
    // Files without a name are not offered here; a caller has to write under a name from
    // createTemp and rename the file.
    errno = EOPNOTSUPP;
    return -1;
}

bool nameUnnamed(int, int, const std::string&) {
    errno = EOPNOTSUPP;
    return false;
}

long processId() { return static_cast<long>(::GetCurrentProcessId()); }

bool processGone(long pid) {
    HANDLE h = ::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, static_cast<DWORD>(pid));
    // Any other failure, such as denied access, means that the process exists, so it counts as
    // still running.
    if (!h) return ::GetLastError() == ERROR_INVALID_PARAMETER;  // no such process
    DWORD code = 0;
    // A process that has ended can still be opened while someone holds a handle to it, so the exit
    // code decides. If that cannot be read, the process is taken as running.
    const bool gone = ::GetExitCodeProcess(h, &code) && code != STILL_ACTIVE;
    ::CloseHandle(h);
    return gone;
}

int openMessageFile() {
    errno = EOPNOTSUPP;
    return -1;
}

std::string messageFilePath(int) { return {}; }

// Microsoft's localtime_s takes the result first and the time second, and returns 0 on success.
bool localTime(std::time_t t, std::tm& out) { return ::localtime_s(&out, &t) == 0; }

// Overwrites the last six characters, whatever they are, and leaves the name in pathTemplate:
// "a.txt.XXXXXX" may become "a.txt.q7Zp0B". The caller owns the returned descriptor and the file.
int createTemp(std::string& pathTemplate) {
    if (pathTemplate.size() < 6) {
        errno = EINVAL;
        return -1;
    }
    for (int attempt = 0; attempt < 100; ++attempt) {
        for (std::size_t i = pathTemplate.size() - 6; i < pathTemplate.size(); ++i)
            pathTemplate[i] = randomChar();
        const int fd = createNew(pathTemplate, 0600);
        // Only a name already taken is worth another try; other errors would come back each time.
        // After 100 taken names the result is -1 with errno still EEXIST.
        if (fd >= 0 || errno != EEXIST) return fd;
    }
    return -1;
}

// Unlike createTemp, this appends its six characters to the prefix. An empty result means failure,
// with the reason in errno.
std::string makeTempFolder(const std::string& prefix) {
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::string path = prefix;
        for (int i = 0; i < 6; ++i) path += randomChar();
        if (makeFolder(path)) return path;
        if (errno != EEXIST) return {};
    }
    return {};
}

}  // namespace kestrow::platform::files
