#pragma once
// The index of a param.sfo (PSF): a 20-byte header (magic 00 50 53 46,
// version, key table offset, data table offset, entry count), then one
// 16-byte entry per key (key offset u16, data format u16, data length u32,
// data max length u32, data offset u32), all little-endian. The conversion
// itself reads param.sfo by its tail (services/sfo.h); this reader follows
// the header, so it sees what the tail walk cannot: a key that is missing or
// a value that is empty.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kestrow::sfo {

inline constexpr std::uint16_t kPsfText = 0x0204;     // NUL-terminated UTF-8
inline constexpr std::uint16_t kPsfRawText = 0x0004;  // UTF-8 without NUL
inline constexpr std::uint16_t kPsfNumber = 0x0404;   // u32

struct PsfEntry {
    std::string key;
    std::uint16_t format = 0;
    std::uint32_t length = 0;
    std::uint32_t maxLength = 0;
    std::uint32_t offset = 0;  // from the data table
    std::string data;          // the length bytes
};

struct PsfIndex {
    // Empty when the index is consistent; otherwise what is wrong with it
    // (and entries holds nothing).
    std::string error;
    std::uint32_t version = 0;
    std::vector<PsfEntry> entries;

    bool ok() const { return error.empty(); }
    const PsfEntry* find(std::string_view key) const;
    // The value of a text key up to its first NUL; nullopt when the key is
    // missing or holds no text.
    std::optional<std::string> text(std::string_view key) const;
};

// Reads the header and every index entry. Each offset and length is checked
// to stay inside the bytes: the index before the key table, the key table
// before the data table, each key NUL-terminated inside the key table, each
// value's reserved room and its length inside the file (a length above the
// room is what the SDK's writer gives a long title; it is read as given).
PsfIndex readPsfIndex(std::string_view bytes);

}  // namespace kestrow::sfo
