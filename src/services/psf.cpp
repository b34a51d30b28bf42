/*
 * Reads a PSF index from bytes in memory into entries that own their keys and values. readPsfIndex
 * checks the table positions first and then each entry, and the first fault ends the reading with
 * a message in error. find and text then look up keys in the finished index.
 */
#include "services/psf.h"

#include <algorithm>

namespace kestrow::sfo {

namespace {

constexpr std::size_t kHeaderSize = 20;
constexpr std::size_t kEntrySize = 16;

// Returns 32 bits so that u32at can shift the upper half without overflow. The bounds are the
// caller's to check.
std::uint32_t u16at(std::string_view b, std::size_t at) {
    return static_cast<std::uint32_t>(static_cast<unsigned char>(b[at])) |
           static_cast<std::uint32_t>(static_cast<unsigned char>(b[at + 1])) << 8;
}

std::uint32_t u32at(std::string_view b, std::size_t at) {
    return u16at(b, at) | u16at(b, at + 2) << 16;
}

// Starts from a fresh index, so entries read before the fault are not handed out.
PsfIndex broken(std::string why) {
    PsfIndex index;
    index.error = std::move(why);
    return index;
}

}  // namespace

const PsfEntry* PsfIndex::find(std::string_view key) const {
    // Of two entries with one key, the later is the one a reader that walks
    // the index and keeps the last value sees.
    const PsfEntry* found = nullptr;
    for (const auto& e : entries)
        if (e.key == key) found = &e;
    return found;
}

std::optional<std::string> PsfIndex::text(std::string_view key) const {
    const PsfEntry* e = find(key);
    if (!e || (e->format != kPsfText && e->format != kPsfRawText)) return std::nullopt;
    // Without a NUL, find gives npos and substr keeps the whole value.
    return e->data.substr(0, e->data.find('\0'));
}

PsfIndex readPsfIndex(std::string_view bytes) {
    if (bytes.size() < kHeaderSize) return broken("文件太短，没有完整的文件头");
    // The length 4 is given because the mark begins with a NUL, which would otherwise end the
    // literal at once.
    if (bytes.substr(0, 4) != std::string_view("\0PSF", 4)) return broken("文件头标记不对");
    // Positions are held in 64 bits so that sums of 32-bit fields from the file cannot wrap past
    // the checks. Two entries need 20 + 2 * 16 = 52 bytes, so a key table at 51 is refused.
    const std::uint64_t size = bytes.size();
    const std::uint32_t version = u32at(bytes, 4);
    const std::uint64_t keyTable = u32at(bytes, 8);
    const std::uint64_t dataTable = u32at(bytes, 12);
    const std::uint64_t count = u32at(bytes, 16);
    if (kHeaderSize + count * kEntrySize > keyTable)
        return broken("键表位置在索引之内（" + std::to_string(count) + " 个索引条目）");
    if (keyTable > dataTable) return broken("键表位置在数据表之后");
    if (dataTable > size) return broken("数据表位置超出文件");

    PsfIndex index;
    index.version = version;
    // The checks above have bounded count by the file's size, so a made-up count cannot ask for
    // huge memory.
    index.entries.reserve(static_cast<std::size_t>(count));
    for (std::uint64_t i = 0; i < count; ++i) {
        const std::size_t at = kHeaderSize + static_cast<std::size_t>(i) * kEntrySize;
        PsfEntry e;
        const std::uint64_t keyAt = keyTable + u16at(bytes, at);
        e.format = static_cast<std::uint16_t>(u16at(bytes, at + 2));
        e.length = u32at(bytes, at + 4);
        e.maxLength = u32at(bytes, at + 8);
        e.offset = u32at(bytes, at + 12);
        const std::string n = "第 " + std::to_string(i + 1) + " 个索引条目";
        if (keyAt >= dataTable) return broken(n + "的键名位置超出键表");
        // The search may run on into the data table, so a NUL found there is refused as well.
        const std::size_t end = bytes.find('\0', static_cast<std::size_t>(keyAt));
        if (end == std::string_view::npos || end >= dataTable)
            return broken(n + "的键名没有以 0 结尾");
        e.key = std::string(
            bytes.substr(static_cast<std::size_t>(keyAt), end - static_cast<std::size_t>(keyAt)));
        if (e.key.empty()) return broken(n + "的键名为空");
        const std::string k = "键 " + e.key;
        // The SDK's writer gives a text longer than its room its whole length
        // (it runs into the next value's room): only the file's end bounds it.
        if (dataTable + e.offset + std::max(e.length, e.maxLength) > size)
            return broken(k + " 的数据超出文件");
        // Takes length bytes, even beyond maxLength: with the data table at 100, offset 8, length
        // 20 and room 16, bytes 108 to 127 are read.
        e.data =
            std::string(bytes.substr(static_cast<std::size_t>(dataTable + e.offset), e.length));
        index.entries.push_back(std::move(e));
    }
    return index;
}

}  // namespace kestrow::sfo
