#pragma once
// The program's text files are GBK (code page 936); inside, text is UTF-8.
#include <cstddef>
#include <string>
#include <string_view>

namespace kestrow::platform {

// GBK bytes to UTF-8. Bytes that are no GBK are kept as U+FFFD.
std::string gbkToUtf8(std::string_view gbk);
// UTF-8 to GBK. Each character GBK cannot hold becomes one "?".
std::string utf8ToGbk(std::string_view utf8);

// How many bytes at the start of utf8 end on a whole character: the bytes
// of a character cut off at the end are left out (a stream that converts
// as it writes keeps them for the bytes that follow). Bytes that are no
// UTF-8 count as whole characters of one byte.
std::size_t wholeUtf8Prefix(std::string_view utf8);

// Sets the C locale from the environment, falling back to C.UTF-8 when that
// is not UTF-8, so that file-name conversions never fail.
void initLocale();

// True when the user's language is Chinese: the first of LC_ALL,
// LC_MESSAGES and LANG that is set begins with "zh" (Windows: the user's
// interface language is Chinese). The command line's help speaks it then.
bool chineseUser();

// The Unicode upper case of one code point (ASCII and beyond), as the
// user's UTF-8 locale maps it (C.UTF-8 when the locale is not UTF-8;
// Windows: the invariant locale's mapping).
char32_t upperCase(char32_t cp);

}  // namespace kestrow::platform
