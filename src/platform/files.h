#pragma once
// File operations on open descriptors, the one place the archive engines and
// the services reach the file system below std::filesystem: opening for read
// and write with no link following, positional reads and writes, files and
// folders relative to an open folder, renames into place, durable flushes,
// folder listings and file identity.
//
// A descriptor is a small int, -1 for none (POSIX: the file descriptor;
// Windows: a C runtime descriptor over the Win32 handle, which every call
// here uses directly). Paths and names are UTF-8 (Windows: turned into wide
// text at every call). A call that fails returns false, -1 or nullopt and
// leaves the reason in errno (Windows: the system error mapped onto the
// errno values callers tell apart: ENOENT, EEXIST, EACCES, ENOSPC, ELOOP,
// ENOTDIR, EXDEV, EINVAL). A name the system cannot hold as it is fails
// with EILSEQ where a file or folder would be made under it (Windows: a
// character it forbids, a trailing space or dot it would drop, a device
// name such as NUL or COM1, which would reach the device).
#include <cstdint>
#include <ctime>
#include <optional>
#include <string>
#include <vector>

namespace kestrow::platform::files {

// What a file is, as a stat call tells it.
struct FileInfo {
    enum class Kind { Regular, Folder, Link, Other };
    Kind kind = Kind::Other;
    std::uint64_t size = 0;
    std::int64_t mtimeSec = 0;   // last change, seconds since 1970
    std::int64_t mtimeNsec = 0;  // and nanoseconds of it
    // The file's identity: two names with equal device and id are one file.
    std::uint64_t device = 0;
    std::uint64_t id = 0;
    std::uint32_t mode = 0;  // POSIX permission bits (Windows: 0644, 0444 read-only)

    bool regular() const { return kind == Kind::Regular; }
    bool folder() const { return kind == Kind::Folder; }
    bool link() const { return kind == Kind::Link; }
};

// ---- opening ---------------------------------------------------------------

// Opens a file for reading (links followed). Opening never waits: a FIFO
// opens at once (and is then told apart by info()). On Windows other
// processes may read, write, rename and delete it meanwhile, as on POSIX.
int openRead(const std::string& path);
// Hears the path of every file openRead opens, on the thread that opens it
// (nullptr: nobody, as by default): tests count with it how often a
// package is opened.
using OpenWatcher = void (*)(const std::string& path);
void watchOpens(OpenWatcher watcher);
// Creates path for writing; fails (EEXIST) when anything has that name, a
// link included, which is never followed.
int createNew(const std::string& path, std::uint32_t mode = 0666);
// Opens a folder for the calls relative to it; links followed, but for the
// last name of path when followLast is false (a link there fails).
int openFolder(const std::string& path, bool followLast = true);
// The folder name inside folder dir, which must be a real folder: a link
// (or Windows reparse point) there fails with ELOOP or ENOTDIR.
int openFolderAt(int dir, const std::string& name);
// Creates the file name in dir for writing, as createNew does.
int createAt(int dir, const std::string& name, std::uint32_t mode = 0666);
// Closes; false when the system reports a delayed write error.
bool close(int fd);

// ---- reading and writing ---------------------------------------------------

// Up to n bytes at offset; the count read (0 at the end), -1 on an error.
std::int64_t readAt(int fd, void* buf, std::size_t n, std::uint64_t offset);
// All n bytes at offset; got (when given) says how many came.
bool readFullAt(int fd, void* buf, std::size_t n, std::uint64_t offset, std::size_t* got = nullptr);
// All n bytes at the current position, which moves past them.
bool writeAll(int fd, const void* data, std::size_t n);
// All n bytes at offset; the current position does not move.
bool writeAllAt(int fd, const void* data, std::size_t n, std::uint64_t offset);
bool seek(int fd, std::uint64_t offset);
bool truncate(int fd, std::uint64_t size);
// Sets disk room aside for bytes [offset, offset + length) of the file
// without changing its size (Linux fallocate, FALLOC_FL_KEEP_SIZE): the
// writes that follow find their blocks allocated. A hint: false where the
// system cannot, and nothing changed.
bool reserve(int fd, std::uint64_t offset, std::uint64_t length);
// Writes the file's data to the disk before returning.
bool sync(int fd);
// Sets the time of the last change (nanoseconds as far as the file system keeps them).
bool setModified(int fd, std::int64_t sec, std::int64_t nsec);
// Sets the POSIX permission bits (Windows: only the read-only flag of 0200).
bool setMode(int fd, std::uint32_t mode);
// Copies n bytes from offset of from to the current position of to inside
// the system (Linux copy_file_range); the count copied, 0 when from ends,
// -1 with errno EXDEV when the system cannot do it for these files (the
// caller then reads and writes).
std::int64_t copyRange(int from, std::uint64_t offset, int to, std::size_t n);

// ---- what a file is --------------------------------------------------------

std::optional<FileInfo> info(int fd);
// Of a path; links followed when follow is set, else the link itself.
std::optional<FileInfo> infoOf(const std::string& path, bool follow = true);
std::optional<FileInfo> infoAt(int dir, const std::string& name, bool follow = false);
// Only what a path is, for the many looks of a walk or a check that need
// no identity, size or time: as infoOf(path, follow)->kind, at a fraction
// of its cost on Windows (no handle opened, no volume asked, for a plain
// file or folder; a reparse point or a device is asked as infoOf asks it).
std::optional<FileInfo::Kind> kindOf(const std::string& path, bool follow = true);

// ---- folders ---------------------------------------------------------------

// The names in the open folder, "." and ".." left out, in listed order.
bool listAt(int dir, std::vector<std::string>& names);
// Creates the folder name in dir; true when made, false with EEXIST when
// something of that name is there.
bool makeFolderAt(int dir, const std::string& name, std::uint32_t mode = 0777);
bool makeFolder(const std::string& path, std::uint32_t mode = 0777);
// Removes the file (or link) name in dir.
bool removeAt(int dir, const std::string& name);
// Removes the empty folder name in dir.
bool removeFolderAt(int dir, const std::string& name);
bool removeFile(const std::string& path);
// Renames from (in fromDir) to to (in toDir). With replace an existing file
// of that name is replaced in one step; without it an existing entry fails
// the rename with EEXIST, whatever it is.
bool renameAt(int fromDir, const std::string& from, int toDir, const std::string& to, bool replace);
// Renames a path, replacing a file of the target's name.
bool rename(const std::string& from, const std::string& to);
// Copies the file from to to, replacing a file of that name. (MinGW's C++
// library takes every two files of a drive for one file and replaces none.)
bool copyFile(const std::string& from, const std::string& to);

// ---- files written unnamed --------------------------------------------------

// A file in dir that has no name until nameUnnamed gives it one (Linux
// O_TMPFILE, named through /proc); -1 with EOPNOTSUPP where the system or
// the file system has none (Windows).
int openUnnamed(int dir, std::uint32_t mode);
// Gives the unnamed file fd the name name in dir (which must be free).
bool nameUnnamed(int fd, int dir, const std::string& name);

// ---- processes that own work files -----------------------------------------

// This process's id, as work-file names carry it.
long processId();
// True when no process of that id runs any more.
bool processGone(long pid);

// ---- a message file for a tool's standard error -----------------------------

// A file in memory that a started tool can write its standard error to
// through messageFilePath; -1 where there is none (Windows, where the tool's
// exit code alone speaks).
int openMessageFile();
std::string messageFilePath(int fd);

// ---- times --------------------------------------------------------------------

// The local time of t (as file times are shown), thread-safe; false when
// the system cannot tell it.
bool localTime(std::time_t t, std::tm& out);

// ---- fresh names -------------------------------------------------------------

// Creates a new file from a template ending in "XXXXXX", which it replaces
// by six random characters (mkstemp); the descriptor, or -1.
int createTemp(std::string& pathTemplate);
// Creates a fresh folder whose name is prefix followed by six random
// characters; its path, or "" when it cannot.
std::string makeTempFolder(const std::string& prefix);

}  // namespace kestrow::platform::files
