#pragma once
// The param.sfo tail reader: the last two or three runs of non-zero bytes of
// the file, walked backwards from its end, as hex text.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace kestrow::sfo {

struct SfoTail {
    bool ok = false;
    std::string hexText;        // the whole file, two upper-case hex digits a byte
    std::string last;           // hex text of the last value (VERSION)
    std::string second;         // the value before it (TITLE_ID)
    std::string third;          // the value before that (TITLE); empty for wanted 2
    std::string lastFirstByte;  // first byte of last, two hex digits
};

// A param.sfo is about a kilobyte; of a larger file only this many bytes
// from its end are read.
inline constexpr std::size_t kMaxSfoBytes = 1 << 20;

// ReadSfoTail: the last values of a param.sfo file, as hex text.
// Reads the file (of a file larger than kMaxSfoBytes only its last
// kMaxSfoBytes bytes) and walks its tail. wanted is 2 or 3 (1 works too;
// anything else finds nothing). Never reads outside what was read; ok false
// (values empty) when the values are not all there, also when the walk would
// need bytes before the part read. hexText holds what was read, also when ok
// is false; it is empty only for a file that is missing, unreadable, empty or
// no regular file.
SfoTail ReadSfoTail(const std::string& path, int wanted);
// The same walk on bytes already in memory.
SfoTail readSfoTailBytes(std::string_view bytes, int wanted);

// The last `limit` bytes of a regular file (all of a smaller one); nullopt
// when it cannot be opened or is no regular file.
std::optional<std::string> readTail(const std::string& path, std::size_t limit);

// Upper-case hex text of the bytes.
std::string toHex(std::string_view bytes);

}  // namespace kestrow::sfo
