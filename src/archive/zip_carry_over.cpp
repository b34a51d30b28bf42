/*
 * Links files on disk to the archive entries they came from, and carries packed data from one file
 * to another without compressing it again. A SourceIndex is filled, sorted and then asked by
 * device and inode number; sameAsEntry reads a file through to tell whether it still has an
 * entry's content. For an archive being added to, keptEntries first measures the records that
 * stay, and copyKeptEntries then copies them and notes their new offsets, so both need the same
 * central directory. The check and the copies return false for a stop as well as for a failure, so
 * only the job tells the two apart.
 */
#include "archive/zip_carry_over.h"

#include <zlib.h>

#include <algorithm>
#include <cerrno>

#include "archive/archive_job.h"
#include "platform/files.h"
#include "platform/text_codec.h"

namespace kestrow::archive::zip {

void SourceIndex::add(std::uint64_t dev, std::uint64_t ino, const Origin& origin) {
    // Files come from few archives (one, mostly), added one archive after
    // the other: the archive is looked for from the last one added.
    std::size_t at = archives_.size();
    while (at > 0 && archives_[at - 1] != origin.archive) --at;
    // at is one past the archive's index, which leaves 0 free to mean not found.
    if (at == 0) {
        archives_.push_back(origin.archive);
        at = archives_.size();
    }
    files_.push_back(
        {dev, ino, static_cast<std::uint32_t>(at - 1), static_cast<std::uint32_t>(origin.entry)});
    sorted_ = false;
}

void SourceIndex::sort() {
    if (sorted_) return;
    auto key = [](const File& f) { return std::make_pair(f.dev, f.ino); };
    // The sort must be stable: it keeps files of one identity in the order they were added, which
    // the thinning below relies on. Inodes 5, 3, 5 on one device become 3, 5, 5; the first 5 is
    // dropped because its successor has the same key, and two files stay.
    std::stable_sort(files_.begin(), files_.end(),
                     [&](const File& a, const File& b) { return key(a) < key(b); });
    // Of two files of one identity the one added last stays; the list is
    // thinned in place, not copied.
    std::size_t kept = 0;
    for (std::size_t i = 0; i < files_.size(); ++i)
        if (i + 1 == files_.size() || key(files_[i + 1]) != key(files_[i]))
            files_[kept++] = files_[i];
    files_.resize(kept);
    sorted_ = true;
}

std::optional<SourceIndex::Origin> SourceIndex::find(std::uint64_t dev, std::uint64_t ino) const {
    const auto key = std::make_pair(dev, ino);
    // Before sorting, the search runs from the newest file back, so it gives the same answer as
    // the sorted list: the file added last wins.
    if (!sorted_) {
        for (auto it = files_.rbegin(); it != files_.rend(); ++it)
            if (std::make_pair(it->dev, it->ino) == key) return originOf(*it);
        return std::nullopt;
    }
    auto it = std::lower_bound(files_.begin(), files_.end(), key, [](const File& f, const auto& k) {
        return std::make_pair(f.dev, f.ino) < k;
    });
    if (it == files_.end() || it->dev != dev || it->ino != ino) return std::nullopt;
    return originOf(*it);
}

void SourceIndex::forgetArchive(std::uint64_t dev, std::uint64_t ino) {
    // The archives that stay, renumbered in order; the one that is the file
    // dev/ino goes with its files.
    constexpr std::uint32_t kGone = ~std::uint32_t{0};
    std::vector<std::uint32_t> renumbered(archives_.size(), kGone);
    std::vector<std::shared_ptr<const SourceArchive>> staying;
    for (std::size_t a = 0; a < archives_.size(); ++a) {
        const auto st = platform::files::info(archives_[a]->fd());
        // An archive whose details cannot be read stays.
        if (st && st->device == dev && st->id == ino) continue;
        renumbered[a] = static_cast<std::uint32_t>(staying.size());
        staying.push_back(std::move(archives_[a]));
    }
    // This must come before the renumbering, since the test looks files up by their old archive
    // numbers. With the middle of three archives gone, the numbers 0 and 2 become 0 and 1. The
    // files keep their order, so a sorted list remains sorted.
    files_.erase(std::remove_if(files_.begin(), files_.end(),
                                [&](const File& f) { return renumbered[f.archive] == kGone; }),
                 files_.end());
    for (File& f : files_) f.archive = renumbered[f.archive];
    archives_ = std::move(staying);
}

// ---- a file extracted earlier ----------------------------------------------

bool sameAsEntry(int fd, std::uint64_t size, const CentralEntry& e, detail::JobControl& job) {
    const auto st = platform::files::info(fd);
    // The sizes are compared first, so a file of another length is turned down without being read.
    if (e.size != size || !st || st->size != size) return false;
    std::vector<unsigned char> buf(1 << 20);
    std::uint64_t offset = 0;
    uLong crc = crc32(0, nullptr, 0);
    while (offset < size) {
        if (job.stopRequested()) return false;
        std::size_t n =
            static_cast<std::size_t>(std::min<std::uint64_t>(buf.size(), size - offset));
        if (!preadFull(fd, buf.data(), n, offset)) return false;
        crc = crc32(crc, buf.data(), static_cast<uInt>(n));
        offset += n;
    }
    return static_cast<std::uint32_t>(crc) == e.crc;
}

bool copyData(int from, std::uint64_t offset, int to, std::uint64_t len, detail::JobControl& job) {
    bool kernel = true;
    std::vector<char> buf;
    while (len > 0) {
        if (job.stopRequested()) return false;
        std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(len, 8 << 20));
        if (kernel) {
            const std::int64_t r = platform::files::copyRange(from, offset, to, n);
            if (r > 0) {
                offset += static_cast<std::uint64_t>(r);
                len -= static_cast<std::uint64_t>(r);
                continue;
            }
            if (r == 0) return false;  // the source ends early
            // offset and len moved on only for bytes already copied, so the loop below takes over
            // at the first byte still due.
            kernel = false;            // not between these files: read and write
        }
        buf.resize(1 << 20);
        n = std::min(n, buf.size());
        if (!preadFull(from, buf.data(), n, offset) || !writeFull(to, buf.data(), n)) return false;
        offset += n;
        len -= n;
    }
    return true;
}

// ---- the archive being added to --------------------------------------------

namespace {

// The bytes of an entry's local record: header, data and data descriptor.
bool localRecordLength(int fd, const CentralEntry& e, std::uint64_t limit, std::uint64_t& length) {
    std::string h;
    if (e.localOffset + 30 > limit || !readAt(fd, h, 30, e.localOffset) ||
        get32(bytes(h)) != kLocalSig)
        return false;
    // The lengths come from the local header because its extra field may differ from the central
    // one. The compressed size comes from the central entry, as a local header with a descriptor
    // may hold zero there.
    std::uint16_t nameLen = get16(bytes(h) + 26), extraLen = get16(bytes(h) + 28);
    std::string extra;
    if (!readAt(fd, extra, extraLen, e.localOffset + 30 + nameLen)) return false;
    std::string z64, rest;
    splitExtra(extra, z64, rest);
    std::uint64_t end = e.localOffset + 30 + nameLen + extraLen + e.compressedSize;
    if (end > limit) return false;
    if (get16(bytes(h) + 6) & kFlagDescriptor) {
        std::string d;
        std::size_t avail = static_cast<std::size_t>(std::min<std::uint64_t>(24, limit - end));
        if (avail < 12 || !readAt(fd, d, avail, end)) return false;
        // The descriptor is an optional signature, the CRC and two sizes of 4 or 8 bytes each: 12
        // to 24 bytes. A record at 1000 with an 8-byte name, no extra field and 500 data bytes
        // ends at 1538; a signed descriptor with short sizes takes it to 1554, a length of 554.
        std::uint64_t len =
            (get32(bytes(d)) == kDescriptorSig ? 4 : 0) + 4 +
            (!z64.empty() || e.size >= kMax32 || e.compressedSize >= kMax32 ? 16 : 8);
        if (end + len > limit) return false;
        end += len;
    }
    length = end - e.localOffset;
    return true;
}

bool copyRange(int from, int to, std::uint64_t offset, std::uint64_t len, detail::JobControl& job,
               std::vector<char>& buf) {
    while (len > 0) {
        if (job.stopRequested()) return false;
        // buf must not be empty: its size sets the piece, and a piece of zero would never bring
        // len down.
        std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(len, buf.size()));
        if (!preadFull(from, buf.data(), n, offset) || !writeFull(to, buf.data(), n)) return false;
        offset += n;
        len -= n;
        job.addDone(n);
    }
    return true;
}

}  // namespace

bool keptEntries(int fd, const CentralDirectory& old,
                 const std::unordered_set<std::string>& newNames, std::vector<KeptEntry>& kept,
                 std::uint64_t& total) {
    for (std::size_t i = 0; i < old.entries.size(); ++i) {
        const CentralEntry& e = old.entries[i];
        // newNames must hold names in comparableName's form, or a replaced entry would be kept
        // beside its new one.
        if (newNames.count(comparableName(e.name(), e.flags))) continue;
        std::uint64_t len = 0;
        if (!localRecordLength(fd, e, old.offset, len)) return false;
        kept.push_back({i, len});
        total += len;
    }
    return true;
}

bool copyKeptEntries(int from, int to, const CentralDirectory& old,
                     const std::vector<KeptEntry>& kept, detail::JobControl& job,
                     std::vector<NewEntry>& records, std::uint64_t& pos) {
    std::vector<char> buf(1 << 20);
    for (auto [index, len] : kept) {
        NewEntry e(old.entries[index]);
        if (!copyRange(from, to, e.localOffset, len, job, buf)) return false;
        // The old offset is needed for the copy, so it is replaced only afterwards. pos must match
        // the write position of to: from 0, records of 554 and 100 bytes get offsets 0 and 554,
        // and pos ends at 654.
        e.localOffset = pos;
        pos += len;
        records.push_back(std::move(e));
    }
    return true;
}

}  // namespace kestrow::archive::zip
