#pragma once
// The param.sfo tail reader: the last two or three runs of non-zero bytes of
// the file, walked backwards from its end, as hex text.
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

// Reads the file whole and walks its tail. wanted is 2 or 3 (1 works too;
// anything else finds nothing). Never reads outside the file; ok false (values
// empty) when the values are not all there. hexText holds the whole file
// whenever it was read, also when ok is false; it is empty only for a file
// that is missing, unreadable or empty.
SfoTail ReadSfoTail(const std::string& path, int wanted);
// The same walk on bytes already in memory.
SfoTail ReadSfoTailBytes(std::string_view bytes, int wanted);

// Upper-case hex text of the bytes.
std::string toHex(std::string_view bytes);

}  // namespace kestrow::sfo
