#include "services/igb.h"

#include <string>

#include "services/text_util.h"

namespace kestrow::text {
namespace {

int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";  // U+FFFD

// The bytes of hex text of hex digits alone: pieces of two digits from the
// left; an odd length leaves a last piece of one digit, which is a byte of
// its own.
std::string hexBytes(std::string_view hex) {
    std::string bytes((hex.size() + 1) / 2, '\0');
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        int v = 0;
        for (char c : hex.substr(2 * i, 2)) v = v * 16 + hexValue(c);
        bytes[i] = static_cast<char>(v);
    }
    return bytes;
}

// The byte at i, the start of a sequence of len bytes (0: no start byte)
// that did not decode, lies too near the end for a group of its own, or its
// sequence is only cut off by the end of the value.
bool cutOffAt(const std::string& bytes, std::size_t i, std::size_t len) {
    const std::size_t after = bytes.size() - i - 1;
    if (after < 2) return true;
    if (len == 0 || len - 1 <= after) return false;
    for (std::size_t j = i + 1; j < bytes.size(); ++j)
        if (!isUtf8Continuation(static_cast<unsigned char>(bytes[j]))) return false;
    return true;
}

}  // namespace

std::optional<std::string> iGB(std::string_view hex) {
    for (char c : hex)
        if (hexValue(c) < 0) return std::nullopt;

    const std::string bytes = hexBytes(hex);
    const std::size_t count = bytes.size();
    std::string out;
    out.reserve(hex.size());
    std::size_t i = 0;
    while (i < count) {
        const auto b = static_cast<unsigned char>(bytes[i]);
        if (b < 0x80) {
            out.push_back(static_cast<char>(b));
            ++i;
            continue;
        }
        const std::size_t len = utf8SequenceLength(b);
        char32_t cp = 0;
        if (len > 0 && len - 1 <= count - i - 1 && decodeUtf8(bytes, i, cp) == len) {
            appendUtf8(out, cp);
            i += len;
            continue;
        }
        // A cut-off end: the rest stays as written, each piece behind a "%",
        // so nothing of it is lost.
        if (cutOffAt(bytes, i, len)) {
            for (std::size_t j = i; j < count; ++j) {
                out.push_back('%');
                out.append(hex.substr(2 * j, 2));
            }
            break;
        }
        out.append(kReplacement);
        ++i;
    }
    return out;
}

std::string iGBOrEmpty(std::string_view hex) { return iGB(hex).value_or(std::string()); }

}  // namespace kestrow::text
