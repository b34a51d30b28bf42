#include "platform/text_codec.h"

#include <cerrno>
#include <clocale>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <cwctype>

#ifdef _WIN32
#include <windows.h>

#include "platform/win32_text.h"
#else
#include <iconv.h>
#include <langinfo.h>
#include <locale.h>
#endif

namespace kestrow::platform {

std::size_t wholeUtf8Prefix(std::string_view utf8) {
    const std::size_t n = utf8.size();
    // Back over up to three continuation bytes to the lead byte of the last
    // character; it is cut off when it announces more bytes than follow it.
    std::size_t lead = n;
    while (lead > 0 && n - lead < 3 && (static_cast<unsigned char>(utf8[lead - 1]) & 0xC0) == 0x80)
        --lead;
    if (lead == 0) return n;
    const auto c = static_cast<unsigned char>(utf8[lead - 1]);
    const std::size_t len = c >= 0xF8 ? 1 : c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 1;
    return n - (lead - 1) < len ? lead - 1 : n;
}

#ifdef _WIN32

namespace {

constexpr UINT kGbk = 936;

// One GBK character at in[0..]: its UTF-16 form and its length in bytes; 0
// when the bytes there are no GBK character.
std::size_t decodeOne(std::string_view in, std::wstring& out) {
    const auto c = static_cast<unsigned char>(in[0]);
    if (c < 0x80) {
        out += static_cast<wchar_t>(c);
        return 1;
    }
    if (c == 0x80 || c == 0xFF || in.size() < 2) return 0;
    wchar_t w[2];
    const int n = ::MultiByteToWideChar(kGbk, MB_ERR_INVALID_CHARS, in.data(), 2, w, 2);
    if (n != 1) return 0;
    out += w[0];
    return 2;
}

}  // namespace

std::string gbkToUtf8(std::string_view gbk) {
    if (gbk.empty()) return {};
    // The whole text at once when it is all GBK; else character by
    // character, each byte that is none kept as U+FFFD.
    const int n = ::MultiByteToWideChar(kGbk, MB_ERR_INVALID_CHARS, gbk.data(),
                                        static_cast<int>(gbk.size()), nullptr, 0);
    std::wstring text;
    if (n > 0) {
        text.resize(static_cast<std::size_t>(n));
        ::MultiByteToWideChar(kGbk, MB_ERR_INVALID_CHARS, gbk.data(), static_cast<int>(gbk.size()),
                              text.data(), n);
        return win32::narrow(text);
    }
    for (std::size_t i = 0; i < gbk.size();) {
        const std::size_t used = decodeOne(gbk.substr(i), text);
        if (used == 0) {
            text += L'\xFFFD';
            ++i;
        } else {
            i += used;
        }
    }
    return win32::narrow(text);
}

namespace {

// The GBK bytes of UTF-16 text; usedDefault tells whether a character became "?".
std::string encode(std::wstring_view text, BOOL* usedDefault) {
    const int n = ::WideCharToMultiByte(kGbk, WC_NO_BEST_FIT_CHARS, text.data(),
                                        static_cast<int>(text.size()), nullptr, 0, "?", nullptr);
    std::string out(static_cast<std::size_t>(n), '\0');
    ::WideCharToMultiByte(kGbk, WC_NO_BEST_FIT_CHARS, text.data(), static_cast<int>(text.size()),
                          out.data(), n, "?", usedDefault);
    return out;
}

}  // namespace

std::string utf8ToGbk(std::string_view utf8) {
    if (utf8.empty()) return {};
    const std::wstring text = win32::wide(utf8);
    BOOL lost = FALSE;
    std::string out = encode(text, &lost);
    if (!lost) return out;
    // A character beyond the basic plane is two UTF-16 units, each of which
    // would become a "?": one "?" per character, as on Linux.
    out.clear();
    for (std::size_t i = 0; i < text.size();) {
        const bool pair = i + 1 < text.size() && text[i] >= 0xD800 && text[i] <= 0xDBFF &&
                          text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF;
        const std::size_t n = pair ? 2 : 1;
        BOOL one = FALSE;
        const std::string bytes = encode(std::wstring_view(text).substr(i, n), &one);
        out += one ? std::string("?") : bytes;
        i += n;
    }
    return out;
}

bool chineseUser() { return PRIMARYLANGID(::GetUserDefaultUILanguage()) == LANG_CHINESE; }

void initLocale() {
    // Console output and input in UTF-8, the program's own text; names
    // reach the system through the wide calls.
    ::SetConsoleOutputCP(CP_UTF8);
    ::SetConsoleCP(CP_UTF8);
}

char32_t upperCase(char32_t cp) {
    // Characters beyond the basic plane keep their case (as towupper does).
    if (cp > 0xFFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return cp;
    wchar_t in = static_cast<wchar_t>(cp), out = in;
    if (::LCMapStringEx(LOCALE_NAME_INVARIANT, LCMAP_UPPERCASE, &in, 1, &out, 1, nullptr, nullptr,
                        0) != 1)
        return cp;
    return static_cast<char32_t>(out);
}

#else

namespace {

// The input bytes an invalid or unmappable sequence at src takes: one, or
// for UTF-8 input the whole character its lead byte announces.
std::size_t badSequenceLength(const char* from, const char* src, std::size_t left) {
    if (std::strcmp(from, "UTF-8") != 0) return 1;
    const auto c = static_cast<unsigned char>(*src);
    const std::size_t n = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 1;
    return std::min(n, left);
}

// Converts with iconv; an invalid or unmappable sequence is replaced by
// `replacement` and conversion goes on one input byte further.
std::string convert(std::string_view in, const char* to, const char* from,
                    std::string_view replacement) {
    std::string out;
    if (in.empty()) return out;
    iconv_t cd = iconv_open(to, from);
    if (cd == reinterpret_cast<iconv_t>(-1)) return std::string(in);
    out.reserve(in.size() * 2);
    char* src = const_cast<char*>(in.data());
    size_t srcLeft = in.size();
    char buf[4096];
    while (srcLeft > 0) {
        char* dst = buf;
        size_t dstLeft = sizeof buf;
        size_t r = iconv(cd, &src, &srcLeft, &dst, &dstLeft);
        out.append(buf, sizeof buf - dstLeft);
        if (r == static_cast<size_t>(-1)) {
            if (errno == E2BIG) continue;
            // EILSEQ or EINVAL: skip one byte (or the whole UTF-8 character).
            const size_t skip = badSequenceLength(from, src, srcLeft);
            out.append(replacement);
            src += skip;
            srcLeft -= skip;
            iconv(cd, nullptr, nullptr, nullptr, nullptr);
        }
    }
    iconv_close(cd);
    return out;
}

}  // namespace

std::string gbkToUtf8(std::string_view gbk) { return convert(gbk, "UTF-8", "GBK", "\xEF\xBF\xBD"); }

std::string utf8ToGbk(std::string_view utf8) { return convert(utf8, "GBK", "UTF-8", "?"); }

bool chineseUser() {
    for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        const char* value = std::getenv(name);
        if (value && *value) return std::strncmp(value, "zh", 2) == 0;
    }
    return false;
}

void initLocale() {
    if (!std::setlocale(LC_ALL, "")) std::setlocale(LC_ALL, "C.UTF-8");
    const char* cs = nl_langinfo(CODESET);
    if (!cs || std::strcmp(cs, "UTF-8") != 0) {
        if (!std::setlocale(LC_ALL, "C.UTF-8")) std::setlocale(LC_CTYPE, "C.UTF-8");
    }
}

char32_t upperCase(char32_t cp) {
    if (cp > static_cast<char32_t>(WCHAR_MAX)) return cp;
    // The user's locale when it is UTF-8 (the program sets one at start);
    // otherwise C.UTF-8, whose tables glibc builds in.
    const char* codeset = nl_langinfo(CODESET);
    if (codeset && std::string_view(codeset) == "UTF-8")
        return static_cast<char32_t>(std::towupper(static_cast<wint_t>(cp)));
    static const locale_t utf8 = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(0));
    if (!utf8) return cp;
    return static_cast<char32_t>(towupper_l(static_cast<wint_t>(cp), utf8));
}

#endif

}  // namespace kestrow::platform
