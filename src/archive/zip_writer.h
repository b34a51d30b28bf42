#pragma once
// Adding folders and files to a ZIP archive the way "7z a -tzip" does: the
// archive is made when absent; an existing one keeps its entries, and an entry
// of the same name as a new one is replaced. A folder goes in under its own
// name with its content below it, a file under its file name.
//
// Written here rather than through libarchive's ZIP writer because packing
// must use every core and store what does not compress, and libarchive's
// writer compresses each entry itself, on one thread, and cannot take data
// compressed elsewhere nor copy an existing entry without recompressing it.
// So: each file is judged from samples (deflate what compresses, store what
// does not), large files are cut into chunks that are deflated in parallel
// with zlib (each chunk primed with the 32 KiB before it, so the chunks join
// into one deflate stream; a chunk whose samples do not compress is stored),
// and entries of an existing archive are copied as they are, encrypted ones
// included. A file extracted earlier from a ZIP that is still byte for byte
// what that entry holds gets the entry's compressed data as it stands
// (SourceIndex below) instead of being compressed again.
#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace kestrow::archive::detail {
class JobControl;
}

namespace kestrow::archive::zip {

class SourceIndex;

struct WriterOptions {
    int level = 6;              // zlib level for what compresses
    unsigned threads = 0;       // compressing threads; 0: one per core
    std::size_t chunkSize = 1 << 20;
    bool forceZip64 = false;    // ZIP64 records even where not needed (tests)
    // Files extracted earlier: one that proves identical to its entry (same
    // size and CRC-32, computed anew from the file) gets the entry's data.
    const SourceIndex* sources = nullptr;
};

// Adds the sources to zipPath. The archive is written to a temporary file
// beside it that replaces it at the end, so a failure or a cancel leaves the
// old archive (or none) in place. An existing file that is not a readable ZIP
// is left alone and nothing is added. True when the archive was written.
bool addToZip(const std::string& zipPath, const std::vector<std::string>& sources,
              detail::JobControl& job, const WriterOptions& options = {});

// One entry of a ZIP's central directory.
struct CentralEntry {
    std::uint16_t versionMadeBy = 0, versionNeeded = 0, flags = 0, method = 0;
    std::uint16_t dosTime = 0, dosDate = 0, internalAttr = 0;
    std::uint32_t crc = 0, externalAttr = 0;
    std::uint64_t compressedSize = 0, size = 0, localOffset = 0;
    std::string name;
    std::string extra;  // extra fields other than ZIP64
    std::string comment;
};

struct CentralDirectory {
    std::vector<CentralEntry> entries;
    std::string comment;
    std::uint64_t offset = 0;  // where the central directory starts
};

// Reads the central directory of the open ZIP file (ZIP64 included). False
// when the file is no ZIP this code can carry over (a split archive, bad
// offsets).
bool readCentralDirectory(int fd, std::uint64_t fileSize, CentralDirectory& dir);

// A ZIP held open for its entries' data: a descriptor keeps reaching the
// same file after it has been moved or deleted (the conversion moves its
// source aside before packing the small installer). Closed with the last
// reference.
class SourceArchive {
public:
    // Nullptr when the file is no ZIP whose directory can be read.
    static std::shared_ptr<SourceArchive> open(const std::string& path);
    ~SourceArchive();
    SourceArchive(const SourceArchive&) = delete;
    SourceArchive& operator=(const SourceArchive&) = delete;

    const CentralDirectory& directory() const { return dir_; }
    // The entry's name as a reader shows it: names without the UTF-8 mark
    // are code page 936.
    std::string utf8Name(std::size_t entry) const;
    // True when the entry's data can be carried over as it stands: stored or
    // deflated, not encrypted, no other name in an Info-ZIP Unicode field.
    bool carriable(std::size_t entry) const;
    // Where the entry's data starts, after checking its local header against
    // the directory and that the archive was not written to since it was
    // opened. False when any of that fails.
    bool dataOffset(std::size_t entry, std::uint64_t& offset) const;
    int fd() const { return fd_; }

private:
    SourceArchive() = default;
    int fd_ = -1;
    std::uint64_t size_ = 0;
    std::int64_t mtimeSec_ = 0, mtimeNsec_ = 0;
    CentralDirectory dir_;
};

// Files on disk, by device and inode, that were extracted whole from an
// entry of a source archive. The writer trusts none of it: it reads the file
// and compares its size and CRC-32 with the entry's before it uses the entry.
class SourceIndex {
public:
    struct Origin {
        std::shared_ptr<const SourceArchive> archive;
        std::size_t entry = 0;
    };
    void add(dev_t dev, ino_t ino, Origin origin) { files_[{dev, ino}] = std::move(origin); }
    const Origin* find(dev_t dev, ino_t ino) const {
        auto it = files_.find({dev, ino});
        return it == files_.end() ? nullptr : &it->second;
    }
    void clear() { files_.clear(); }
    std::size_t size() const { return files_.size(); }

private:
    std::map<std::pair<dev_t, ino_t>, Origin> files_;
};

}  // namespace kestrow::archive::zip
