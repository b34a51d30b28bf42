#pragma once
// The one reader of ZIP packages (VPKs and ZIP archives) for the extraction,
// the health check, the DLC carry-over and the space estimate. It believes
// nothing it has not checked:
// - the end record (and the ZIP64 locator and record) lies within the last
//   64 KiB + 22 bytes and agrees with the directory it points to: entry
//   count, directory size and place (zip_directory.cpp);
// - every central record is whole;
// - every entry's local header lies at its offset and carries the same name,
//   method, encryption, sizes and CRC (or a data descriptor that agrees);
// - every entry decompresses to exactly its size with its CRC-32.
// Stored, deflated (ISA-L) and Deflate64 (our own decoder) entries are read
// here, in parallel; other methods and encrypted entries go through
// libarchive after the same record checks. Every reason is in the user's
// words and names what is wrong and where.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "archive/zip_format.h"

namespace kestrow::filehash {
class SharedReadHash;
}

namespace kestrow::archive::zip {

// Reads and checks the end records and the central directory of the open
// file; false with why in the user's words ("文件不完整（可能下载或复制中断）：…",
// "中央目录…", "文件末尾…"). Bytes before the archive are allowed (dir.prefix),
// and so is junk after the end record within the search window (dir.trailing).
bool readDirectory(int fd, std::uint64_t fileSize, CentralDirectory& dir, std::string& why);

// True unless the file is named as a RAR archive or starts as a RAR or 7z
// one: VPKs, ZIPs and files that are no archive at all are read by this
// reader, which says why a file is not a ZIP.
bool readAsZip(const std::string& path);

// An entry's name for the user: UTF-8 (code page 936 without the UTF-8 mark),
// control characters shown as '?'.
std::string displayName(const CentralEntry& e);

// A ZIP held open, its directory read and checked. The descriptor keeps
// reaching the same file after it has been moved or deleted (the conversion
// moves its source aside before packing the small installer). Closed with
// the last reference.
class ZipArchive {
public:
    // Nullptr when the file cannot be opened or its directory does not check
    // out; why (when given) says what is wrong.
    static std::shared_ptr<ZipArchive> open(const std::string& path, std::string* why = nullptr);
    ~ZipArchive();
    ZipArchive(const ZipArchive&) = delete;
    ZipArchive& operator=(const ZipArchive&) = delete;

    const CentralDirectory& directory() const { return dir_; }
    int fd() const { return fd_; }
    std::uint64_t fileSize() const { return size_; }
    // The entry's name as UTF-8: an Info-ZIP Unicode path field that belongs
    // to the name, else the name (code page 936 without the UTF-8 mark).
    std::string utf8Name(std::size_t entry) const;
    // True when the entry's data can be carried over as it stands: stored or
    // deflated, not encrypted, no other name in an Info-ZIP Unicode field.
    bool carriable(std::size_t entry) const;
    // Where a carriable entry's data starts, after checking its local header
    // and that the file was not written to since it was opened.
    bool dataOffset(std::size_t entry, std::uint64_t& offset) const;
    // Checks the entry's local header (and data descriptor) against the
    // directory; the data's start in dataAt, or false with why set. The
    // bytes read for it go to seen when one is given.
    bool checkLocal(std::size_t entry, std::uint64_t& dataAt, std::string& why,
                    filehash::SharedReadHash* seen = nullptr) const;

    // Checks every entry's local header (and data descriptor) without
    // reading the data, as an outside tool's run is preceded by; false with
    // why set.
    bool checkRecords(std::string& why) const;
    // True when the bytes before the archive are another ZIP (two files
    // joined): readers that start at the file's beginning read that one.
    bool joinedToAnother() const;

    // Notes on a sound archive that a user should hear of: bytes before the
    // archive or after its end record.
    std::vector<std::string> warnings() const;

private:
    ZipArchive() = default;
    bool checkDescriptor(std::size_t entry, std::uint64_t at, std::string& why,
                         filehash::SharedReadHash* seen) const;
    int fd_ = -1;
    std::uint64_t size_ = 0;
    std::int64_t mtimeSec_ = 0, mtimeNsec_ = 0;
    CentralDirectory dir_;
};

// Entry kinds as the directory gives them.
bool isFolderEntry(const CentralEntry& e);
bool isLinkEntry(const CentralEntry& e);
bool isEncrypted(const CentralEntry& e);
// The entry's permission bits (0644 when the archive does not give Unix ones).
mode_t entryMode(const CentralEntry& e);
// The entry's modification time (seconds since 1970), or -1 when it has none.
std::int64_t entryTime(const CentralEntry& e);

// How an entry's reading ended.
enum class EntryStatus {
    Ok,
    Damaged,      // a record, the data, its size or its CRC is wrong
    Unsupported,  // a method or encryption this program cannot read
    Stopped,      // the caller asked to stop
    SinkFailed,   // the caller's sink refused the data (its own reason)
};

// Takes an entry's data in order.
class EntrySink {
public:
    virtual ~EntrySink() = default;
    // False stops the entry (EntryStatus::SinkFailed).
    virtual bool write(const unsigned char* data, std::size_t size) = 0;
};

// What a caller does with each entry. Entries are shared among workers
// 0..n-1, each running on a thread of its own; a worker's calls never
// overlap, so a job keeps per-worker state (a disk writer, a buffer) by the
// worker's number.
class EntryJob {
public:
    virtual ~EntryJob() = default;
    // Called once before any entry, with the number of workers.
    virtual void workers(unsigned count) = 0;
    // Entries the job does not want are neither checked nor read.
    virtual bool wants(std::size_t entry) const = 0;
    // After the local header checked out: the sink for the entry's data, or
    // nullptr to pass its data over (folders, links, a name a later entry
    // replaces).
    virtual EntrySink* begin(std::size_t entry, unsigned worker) = 0;
    // The entry's end: Ok when every byte reached the sink and checked out
    // (or the data was passed over); otherwise why says what went wrong
    // (empty for Stopped and SinkFailed). Called for every wanted entry the
    // reading reached, also when begin was not (a broken local header).
    // After a stop, entries not reached get no call.
    virtual void end(std::size_t entry, unsigned worker, EntryStatus status,
                     const std::string& why) = 0;
};

struct ReadOptions {
    unsigned threads = 0;                             // 0: one per core, up to 4
    const std::string* password = nullptr;            // for encrypted entries (through libarchive)
    std::function<bool()> stopRequested;              // polled between blocks
    std::atomic<std::uint64_t>* bytesDone = nullptr;  // grows by the bytes decompressed
    // Takes every byte of the archive read for the entries (records and
    // data), so that the package's hash needs no reading of its own.
    filehash::SharedReadHash* seen = nullptr;
};

// Reads every wanted entry of the archive at path (opened as zip), sharing
// entries among threads; entries of other methods and encrypted ones are
// read afterwards through libarchive, in one pass.
void readEntries(const std::string& path, const ZipArchive& zip, EntryJob& job,
                 const ReadOptions& options);

}  // namespace kestrow::archive::zip
