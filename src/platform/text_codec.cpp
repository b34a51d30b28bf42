#include "platform/text_codec.h"

#include <langinfo.h>
#include <cerrno>
#include <clocale>
#include <cstring>

#ifdef _WIN32
#error "the Windows codec (code page 936 through MultiByteToWideChar) is not written yet"
#endif
#include <iconv.h>

namespace kestrow::platform {
namespace {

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
            size_t skip = 1;
            if (std::strcmp(from, "UTF-8") == 0) {
                unsigned char c = static_cast<unsigned char>(*src);
                skip = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 1;
                if (skip > srcLeft) skip = srcLeft;
            }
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

void initLocale() {
    if (!std::setlocale(LC_ALL, "")) std::setlocale(LC_ALL, "C.UTF-8");
    const char* cs = nl_langinfo(CODESET);
    if (!cs || std::strcmp(cs, "UTF-8") != 0) {
        if (!std::setlocale(LC_ALL, "C.UTF-8")) std::setlocale(LC_CTYPE, "C.UTF-8");
    }
}

}  // namespace kestrow::platform
