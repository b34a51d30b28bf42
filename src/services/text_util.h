#pragma once
// Small text helpers the tools share: replacing text, and reading and writing
// UTF-8 one code point at a time.
#include <cstddef>
#include <string>
#include <string_view>

namespace kestrow::text {

// Replaces every occurrence of from in text, scanning left to right; a match
// never overlaps the one before it, and text put in is not searched again.
// An empty from changes nothing.
void replaceAll(std::string& text, std::string_view from, std::string_view to);

// True for the bytes 10xxxxxx that continue a UTF-8 sequence.
inline bool isUtf8Continuation(unsigned char b) { return (b & 0xC0) == 0x80; }

// The length (2, 3 or 4) of the UTF-8 sequence that lead starts; 0 for ASCII
// and for a byte that starts none (a continuation byte, C0, C1, F5 and above).
std::size_t utf8SequenceLength(unsigned char lead);

// Decodes the sequence that starts at s[i] into cp and returns its length,
// when it is well-formed UTF-8 beyond ASCII: the whole sequence inside s,
// continuation bytes in place, no overlong form, no surrogate, nothing above
// U+10FFFF. Returns 0 otherwise (and for an ASCII byte).
std::size_t decodeUtf8(std::string_view s, std::size_t i, char32_t& cp);

// Appends the UTF-8 bytes of the code point cp (at most U+10FFFF).
void appendUtf8(std::string& out, char32_t cp);

// The columns a terminal gives the UTF-8 text: two for each wide or
// full-width character (CJK, Hangul, full-width forms), none for a
// combining mark, one for the rest; a byte that is no UTF-8 counts one.
std::size_t displayWidth(std::string_view s);

// text followed by spaces up to width columns (as displayWidth counts them).
std::string padToWidth(const std::string& text, std::size_t width);

}  // namespace kestrow::text
