#pragma once
// What a new archive takes over as it stands from existing ZIPs instead of
// compressing it again: the entries of the archive being added to that no
// new entry replaces, and the compressed data of an entry that a file being
// packed was extracted from and still matches byte for byte.
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

#include "archive/zip_format.h"
#include "archive/zip_reader.h"

namespace kestrow::archive::detail {
class JobControl;
}

namespace kestrow::archive::zip {

// The archive a file was extracted from, held open (zip_reader.h).
using SourceArchive = ZipArchive;

// Files on disk, by device and inode, that were extracted whole from an
// entry of a source archive. The writer trusts none of it: it reads the file
// and compares its size and CRC-32 with the entry's before it uses the entry.
// A file takes 24 bytes (an extraction of 100,000 files adds them all); the
// archives are kept once each.
class SourceIndex {
public:
    struct Origin {
        std::shared_ptr<const SourceArchive> archive;
        std::size_t entry = 0;
    };
    // Adds a file; a later file of the same identity replaces an earlier
    // one once the index is sorted.
    void add(std::uint64_t dev, std::uint64_t ino, const Origin& origin);
    // Room for this many files more: an extraction adds all of its files at
    // once, and a list grown by doubling would hold two copies at its peak.
    void reserve(std::size_t more) { files_.reserve(files_.size() + more); }
    // Sorts the files added for quick finding (a list, not a tree: an
    // extraction of 100,000 files adds them all at once).
    void sort();
    std::optional<Origin> find(std::uint64_t dev, std::uint64_t ino) const;
    void clear() {
        files_.clear();
        archives_.clear();
        sorted_ = true;
    }
    // Drops the files extracted from the archive that is the file dev/ino
    // (closing it when nothing else holds it): that file is about to be
    // replaced, which Windows refuses while it is open.
    void forgetArchive(std::uint64_t dev, std::uint64_t ino);
    std::size_t size() const { return files_.size(); }

private:
    struct File {
        std::uint64_t dev, ino;
        std::uint32_t archive;  // in archives_
        std::uint32_t entry;
    };
    Origin originOf(const File& f) const { return {archives_[f.archive], f.entry}; }
    std::vector<File> files_;
    std::vector<std::shared_ptr<const SourceArchive>> archives_;
    bool sorted_ = true;
};

// ---- a file extracted earlier ----------------------------------------------

// Reads the file whole and compares it with its source entry: size and
// CRC-32. A file changed since it was extracted (another file of the name, a
// patch, an edit of the same size) fails here and is compressed as usual.
bool sameAsEntry(int fd, std::uint64_t size, const CentralEntry& e, detail::JobControl& job);

// Copies len bytes at offset of from to the current position of to, in the
// kernel where it can.
bool copyData(int from, std::uint64_t offset, int to, std::uint64_t len, detail::JobControl& job);

// ---- the archive being added to --------------------------------------------

// An entry of the old archive kept in the new one, and the bytes of its
// local record (header, data and data descriptor).
struct KeptEntry {
    std::size_t index = 0;
    std::uint64_t length = 0;
};

// The entries of old that no name of newNames (comparableName form)
// replaces, in archive order, adding the bytes they take to total. False
// when a local record does not check out against the directory.
bool keptEntries(int fd, const CentralDirectory& old,
                 const std::unordered_set<std::string>& newNames, std::vector<KeptEntry>& kept,
                 std::uint64_t& total);

// Copies the kept entries' local records as they stand from to the start of
// to, counting their bytes as done, and appends their central records with
// the new offsets. pos ends behind the last one.
bool copyKeptEntries(int from, int to, const CentralDirectory& old,
                     const std::vector<KeptEntry>& kept, detail::JobControl& job,
                     std::vector<NewEntry>& records, std::uint64_t& pos);

}  // namespace kestrow::archive::zip
