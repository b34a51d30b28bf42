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
// into one deflate stream), and entries of an existing archive are copied as
// they are, encrypted ones included.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace kestrow::archive::detail {
class JobControl;
}

namespace kestrow::archive::zip {

struct WriterOptions {
    int level = 6;              // zlib level for what compresses
    unsigned threads = 0;       // compressing threads; 0: one per core
    std::size_t chunkSize = 1 << 20;
    bool forceZip64 = false;    // ZIP64 records even where not needed (tests)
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

}  // namespace kestrow::archive::zip
