#pragma once
// Files and folders below one output folder, opened relative to a handle on
// it, for the extraction of archive entries.
//
// Guarantees: every folder is opened without following links (POSIX
// O_NOFOLLOW, Windows reparse points), so nothing is written through a
// symbolic link or junction; a file's bytes go to an unnamed file (Linux
// O_TMPFILE) or, where the system has none, to a work file named
// ".kestrow-<pid>-<n>.part", and take the target's name only when the entry
// is whole. A crash leaves at most such work files, which the next writer to
// open that folder removes once the process that made them has gone.
//
// Below a fresh root (a staging folder, made empty for one extraction and
// seen by nobody before the whole extraction went through) a file is
// created under its own name at once: one path lookup per file written, no
// renames, no search for work files in folders that are all new. A file of
// that name already there (a later entry of one name, or a name the system
// takes for another's) is written beside it and renamed over it as above.
#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/files.h"

namespace kestrow::archive {

class DiskWriter {
public:
    explicit DiskWriter(int rootFd, bool freshRoot = false);
    ~DiskWriter();
    DiskWriter(const DiskWriter&) = delete;
    DiskWriter& operator=(const DiskWriter&) = delete;

    // The folder names[...], created when missing.
    bool makeFolder(const std::vector<std::string>& names);

    // Starts the file names[...] (its folders created when missing).
    bool beginFile(const std::vector<std::string>& names, std::uint32_t mode);
    // Writes data at offset (blocks come in order; a gap is a hole).
    bool write(const void* data, std::size_t size, std::int64_t offset);
    // Sets disk room aside for the file's bytes up to end (a hint for a
    // large file whose size is known: its writes then find their blocks
    // allocated; the file's size stays what was written).
    void reserve(std::uint64_t end);
    // Bytes from the start of the file to the end of the last block written.
    std::uint64_t size() const { return end_; }
    // A time of last change to give the file.
    struct Modified {
        std::int64_t sec = 0, nsec = 0;
    };
    // Sets the time and puts the file in place under its name; when asked,
    // gives what the file is (its identity among them).
    bool commit(const Modified* mtime, platform::files::FileInfo* written = nullptr);
    // Drops the file being written; an older file of its name stays.
    void abortFile();

    // errno of the last failed call (0 when none failed).
    int lastErrno() const { return errno_; }

private:
    int folder(const std::vector<std::string>& names, std::size_t n);
    void opened(int fd);
    bool openWorkFile(std::uint32_t mode);
    bool closeNamed(bool ok);
    void trimCache();
    void closeFolders();
    bool fail();

    int rootFd_;
    bool freshRoot_;
    bool named_ = false;  // fd_ was created under name_ itself (below a fresh root)
    std::unordered_map<std::string, int> cache_;
    int dirFd_ = -1;
    int fd_ = -1;
    bool unnamed_ = false;  // fd_ is an O_TMPFILE file
    int tmpfileState_ = 0;  // 0 untried, 1 works, -1 not here
    std::string name_, tmpName_;
    std::uint64_t pos_ = 0, end_ = 0;
    int errno_ = 0;
};

// True for the names of the writers' own work files: ".kestrow-<pid>-<n>.part"
// (a file being extracted, a ZIP being written in-process) and
// ".kestrow-<pid>-<n>.stage" (a staging folder, or the folder the 7-Zip
// engine writes a ZIP in). Never content, never packed or copied.
bool isWorkFileName(const std::string& name);

// Removes the work files in the open folder dirFd whose process has ended.
void removeStaleWorkFiles(int dirFd);
// The same for the folder at path; nothing happens when it cannot be opened.
void removeStaleWorkFilesIn(const std::string& folder);

// A new work-file name for this process: ".kestrow-<pid>-<n>" + suffix.
std::string workFileName(const char* suffix);

}  // namespace kestrow::archive
