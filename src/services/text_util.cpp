/*
 * Replaces substrings and takes UTF-8 apart or puts it together, up to measuring how wide a text
 * stands in a terminal. padToWidth relies on displayWidth, which steps through the text with
 * decodeUtf8, which in turn gets each length from utf8SequenceLength. A length of 0 means ASCII as
 * well as malformed input, so a caller must then advance by one byte itself or its loop would
 * never end.
 */
#include "services/text_util.h"

namespace kestrow::text {

void replaceAll(std::string& text, std::string_view from, std::string_view to) {
    // An empty from would match at every position without moving pos forward, so the loop below
    // would not end.
    if (from.empty()) return;
    std::size_t at = text.find(from);
    if (at == std::string::npos) return;
    // Built anew rather than replaced in place: one pass, however many matches.
    std::string out;
    out.reserve(text.size());
    std::size_t pos = 0;
    for (; at != std::string::npos; at = text.find(from, pos)) {
        out.append(text, pos, at - pos);
        out.append(to);
        pos = at + from.size();
    }
    out.append(text, pos, std::string::npos);
    // text stays untouched until here, so from and to may even be views into it.
    text = std::move(out);
}

std::size_t utf8SequenceLength(unsigned char lead) {
    if (lead >= 0xC2 && lead <= 0xDF) return 2;
    if (lead >= 0xE0 && lead <= 0xEF) return 3;
    if (lead >= 0xF0 && lead <= 0xF4) return 4;
    return 0;
}

std::size_t decodeUtf8(std::string_view s, std::size_t i, char32_t& cp) {
    if (i >= s.size()) return 0;
    const auto lead = static_cast<unsigned char>(s[i]);
    const std::size_t n = utf8SequenceLength(lead);
    // i is below s.size() here, so the subtraction cannot wrap.
    if (n == 0 || n > s.size() - i) return 0;
    // Keeps the payload bits of the lead byte: the mask is 0x1F for two bytes, 0x0F for three and
    // 0x07 for four.
    char32_t v = lead & (0x7Fu >> n);
    for (std::size_t k = 1; k < n; ++k) {
        const auto b = static_cast<unsigned char>(s[i + k]);
        if (!isUtf8Continuation(b)) return 0;
        // Each continuation byte adds six bits: E4 B8 AD goes from 0x4 through 0x138 to 0x4E2D.
        v = (v << 6) | (b & 0x3Fu);
    }
    // The smallest code point that needs n bytes, indexed by n. A lower value is an overlong form:
    // E0 80 80 decodes to 0, below 0x800, and is refused.
    static constexpr char32_t kMin[] = {0, 0, 0x80, 0x800, 0x10000};
    if (v < kMin[n] || v > 0x10FFFF || (v >= 0xD800 && v <= 0xDFFF)) return 0;
    // cp is written only on success; after a return of 0 it still holds what the caller put there.
    cp = v;
    return n;
}

void appendUtf8(std::string& out, char32_t cp) {
    if (cp < 0x80) {
        out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        // U+4E2D takes this branch: 0xE0 | 0x4, 0x80 | 0x38 and 0x80 | 0x2D give E4 B8 AD.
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

namespace {

bool isWide(char32_t c) {
    // The full-width block stops at U+FF60 because half-width forms follow it, which take one
    // column.
    return (c >= 0x1100 && c <= 0x115F) || (c >= 0x2E80 && c <= 0x303E) ||
           (c >= 0x3041 && c <= 0x33FF) || (c >= 0x3400 && c <= 0x4DBF) ||
           (c >= 0x4E00 && c <= 0x9FFF) || (c >= 0xA000 && c <= 0xA4CF) ||
           (c >= 0xAC00 && c <= 0xD7A3) || (c >= 0xF900 && c <= 0xFAFF) ||
           (c >= 0xFE30 && c <= 0xFE4F) || (c >= 0xFF00 && c <= 0xFF60) ||
           (c >= 0xFFE0 && c <= 0xFFE6) || (c >= 0x1F300 && c <= 0x1F64F) ||
           (c >= 0x20000 && c <= 0x3FFFD);
}

bool isCombining(char32_t c) {
    // Besides combining marks these ranges hold zero-width spaces and joiners, direction marks and
    // variation selectors, which take no column either.
    return (c >= 0x0300 && c <= 0x036F) || (c >= 0x200B && c <= 0x200F) ||
           (c >= 0xFE00 && c <= 0xFE0F) || (c >= 0x20D0 && c <= 0x20FF);
}

}  // namespace

std::size_t displayWidth(std::string_view s) {
    std::size_t width = 0;
    for (std::size_t i = 0; i < s.size();) {
        char32_t c = 0;
        const std::size_t n = decodeUtf8(s, i, c);
        if (n == 0) {
            // ASCII lands here too, since decodeUtf8 returns 0 for it.
            ++width;
            ++i;
            continue;
        }
        width += isCombining(c) ? 0 : isWide(c) ? 2 : 1;
        i += n;
    }
    return width;
}

std::string padToWidth(const std::string& text, std::size_t width) {
    const std::size_t has = displayWidth(text);
    // Text that is already wide enough comes back whole, never cut; the test also keeps width -
    // has from wrapping.
    return has >= width ? text : text + std::string(width - has, ' ');
}

}  // namespace kestrow::text
