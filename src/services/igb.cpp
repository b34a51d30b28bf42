#include "services/igb.h"

#include <cstdint>
#include <vector>

namespace kestrow::text {
namespace {

int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

bool isContinuation(std::uint8_t b) { return (b & 0xC0) == 0x80; }

// The length of the UTF-8 sequence that b leads (2, 3 or 4), 0 when b leads
// none (a continuation byte, C0, C1 or F5 and above).
int sequenceLength(std::uint8_t b) {
    if (b >= 0xC2 && b <= 0xDF) return 2;
    if (b >= 0xE0 && b <= 0xEF) return 3;
    if (b >= 0xF0 && b <= 0xF4) return 4;
    return 0;
}

// Decodes the len-byte sequence at s when it is valid UTF-8: continuation
// bytes in place, no overlong form, no surrogate, nothing above U+10FFFF.
bool decodeSequence(const std::uint8_t* s, int len, std::uint32_t& cp) {
    for (int i = 1; i < len; ++i)
        if (!isContinuation(s[i])) return false;
    switch (len) {
    case 2:
        cp = (s[0] & 0x1Fu) << 6 | (s[1] & 0x3Fu);
        return true;  // C2..DF leads are never overlong
    case 3:
        cp = (s[0] & 0x0Fu) << 12 | (s[1] & 0x3Fu) << 6 | (s[2] & 0x3Fu);
        return cp >= 0x800 && (cp < 0xD800 || cp > 0xDFFF);
    case 4:
        cp = (s[0] & 0x07u) << 18 | (s[1] & 0x3Fu) << 12 | (s[2] & 0x3Fu) << 6 | (s[3] & 0x3Fu);
        return cp >= 0x10000 && cp <= 0x10FFFF;
    default:
        return false;
    }
}

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";  // U+FFFD

}  // namespace

void appendUtf8(std::string& out, std::uint32_t cp) {
    if (cp < 0x80) {
        out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
}

std::optional<std::string> iGB(std::string_view hex) {
    for (char c : hex)
        if (hexValue(c) < 0) return std::nullopt;

    // Pieces of two digits from the left; an odd length leaves a last piece
    // of one digit, which is a byte of its own.
    const std::size_t count = (hex.size() + 1) / 2;
    std::vector<std::uint8_t> bytes(count);
    for (std::size_t i = 0; i < count; ++i) {
        std::string_view piece = hex.substr(2 * i, 2);
        int v = 0;
        for (char c : piece) v = v * 16 + hexValue(c);
        bytes[i] = static_cast<std::uint8_t>(v);
    }

    std::string out;
    out.reserve(hex.size());
    std::size_t i = 0;
    while (i < count) {
        const std::uint8_t b = bytes[i];
        if (b < 0x80) {
            out.push_back(static_cast<char>(b));
            ++i;
            continue;
        }
        const std::size_t after = count - i - 1;
        const int len = sequenceLength(b);
        std::uint32_t cp = 0;
        if (len > 0 && static_cast<std::size_t>(len - 1) <= after &&
            decodeSequence(&bytes[i], len, cp)) {
            appendUtf8(out, cp);
            i += static_cast<std::size_t>(len);
            continue;
        }
        // A byte too near the end for a group of its own, or a sequence that
        // is only cut off by the end of the value: the rest stays as written,
        // each piece behind a "%", so nothing of it is lost.
        bool cutOff = after < 2;
        if (!cutOff && len > 0 && static_cast<std::size_t>(len - 1) > after) {
            cutOff = true;
            for (std::size_t j = i + 1; j < count; ++j)
                if (!isContinuation(bytes[j])) cutOff = false;
        }
        if (cutOff) {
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
