#pragma once
// Hex text of UTF-8 bytes to display text (UTF-8 inside the program).
#include <optional>
#include <string>
#include <string_view>

namespace kestrow::text {

// iGB: hex text of UTF-8 bytes to display text.
// Decodes hex text (upper- or lower-case digits) of UTF-8 bytes. nullopt when
// the input holds a character that is not a hex digit. Bytes below 0x80 are
// their characters; valid 2-, 3- and 4-byte sequences decode to their
// characters; a lead byte that starts no valid sequence becomes U+FFFD; a lead
// byte too close to the end for its sequence ends the walk, and it and every
// byte after it are written as "%" + its two hex digits as given.
std::optional<std::string> iGB(std::string_view hex);

// iGB, with "" for input that is not hex.
std::string iGBOrEmpty(std::string_view hex);

}  // namespace kestrow::text
