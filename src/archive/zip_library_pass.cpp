#include "archive/zip_library_pass.h"

#include <archive.h>
#include <archive_entry.h>

#include <deque>
#include <unordered_map>

#include "archive/inflate.h"
#include "archive/libarchive_reader.h"
#include "archive/library_words.h"

namespace kestrow::archive::zip {

namespace {

constexpr std::size_t kBlock = 1 << 20;
constexpr std::uint16_t kAesId = 0x9901;

// AES entries of version 2 (AE-2) carry no CRC-32: their check is the
// authentication code libarchive verifies.
bool carriesCrc(const CentralEntry& e) {
    if (e.method != 99) return true;
    const std::string_view extra = e.extra();
    for (std::size_t i = 0; i + 4 <= extra.size();) {
        const std::uint16_t id = get16(bytes(extra) + i), len = get16(bytes(extra) + i + 2);
        if (id == kAesId && len >= 2 && i + 6 <= extra.size())
            return get16(bytes(extra) + i + 4) != 2;
        i += 4 + len;
    }
    return true;
}

// The reason for an entry libarchive could not read, in the user's words.
std::string libraryReason(struct archive* a, const CentralEntry& e) {
    return displayName(e) + "：" + detail::libraryWords(detail::libraryError(a));
}

// Whether the bytes an entry gave (got of them, with their CRC) are the
// entry's: its size and, where it carries one, its CRC.
EntryStatus wholeness(const CentralEntry& e, std::uint64_t got, std::uint32_t crc,
                      std::string& why) {
    if (got != e.size) {
        why = displayName(e) + "：大小与压缩包记载不符（记载 " + std::to_string(e.size) +
              " 字节，实际 " + std::to_string(got) + " 字节）";
        return EntryStatus::Damaged;
    }
    if (carriesCrc(e) && crc != e.crc) {
        why = displayName(e) + "：校验和（CRC）不符，数据已损坏";
        return EntryStatus::Damaged;
    }
    return EntryStatus::Ok;
}

// Reads the entry libarchive stands at into sink, counting and checking.
EntryStatus copyEntry(struct archive* a, const CentralEntry& e, EntrySink& sink,
                      const ReadOptions& options, std::string& why) {
    std::uint64_t got = 0;
    std::uint32_t crc = 0;
    for (;;) {
        if (options.stopRequested && options.stopRequested()) return EntryStatus::Stopped;
        const void* buf = nullptr;
        std::size_t size = 0;
        la_int64_t offset = 0;
        const int r = archive_read_data_block(a, &buf, &size, &offset);
        if (r == ARCHIVE_EOF) break;
        if (r != ARCHIVE_OK || static_cast<std::uint64_t>(offset) != got) {
            why = r != ARCHIVE_OK ? libraryReason(a, e) : displayName(e) + "：压缩数据已损坏";
            return isEncrypted(e) ? EntryStatus::Unsupported : EntryStatus::Damaged;
        }
        got += size;
        if (got > e.size) break;
        const auto* data = static_cast<const unsigned char*>(buf);
        crc = crc32Of(crc, data, size);
        if (options.bytesDone) options.bytesDone->fetch_add(size, std::memory_order_relaxed);
        if (size && !sink.write(data, size)) return EntryStatus::SinkFailed;
    }
    return wholeness(e, got, crc, why);
}

}  // namespace

void readThroughLibrary(const std::string& path, const ZipArchive& zip, EntryJob& job,
                        const std::vector<std::size_t>& entries, const ReadOptions& options) {
    const auto& dir = zip.directory().entries;
    // The entries by the name libarchive will give them, in archive order.
    std::unordered_map<std::string, std::deque<std::size_t>> byName;
    for (std::size_t i : entries) byName[zip.utf8Name(i)].push_back(i);
    std::string error;
    detail::ReaderPtr a = detail::openArchive({path}, options.password, kBlock, &error);
    struct archive_entry* e = nullptr;
    while (a && !byName.empty()) {
        const int r = archive_read_next_header(a.get(), &e);
        if (r != ARCHIVE_OK && r != ARCHIVE_WARN) break;
        auto it = byName.find(detail::entryPath(e));
        if (it == byName.end()) continue;
        const std::size_t i = it->second.front();
        it->second.pop_front();
        if (it->second.empty()) byName.erase(it);
        std::string why;
        EntrySink* sink = job.begin(i, 0);
        const EntryStatus status =
            sink ? copyEntry(a.get(), dir[i], *sink, options, why) : EntryStatus::Ok;
        job.end(i, 0, status, why);
        if (status == EntryStatus::Stopped) return;
    }
    // Entries libarchive did not reach: the reason is its last words.
    for (const auto& [name, left] : byName)
        for (std::size_t i : left)
            job.end(i, 0, EntryStatus::Damaged,
                    displayName(dir[i]) + "：" +
                        detail::libraryWords(a ? detail::libraryError(a.get()) : error));
}

}  // namespace kestrow::archive::zip
