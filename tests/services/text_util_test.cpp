#include <gtest/gtest.h>

#include <string>

#include "services/text_util.h"

namespace kestrow::text {
namespace {

TEST(ReplaceAll, ReplacesEachMatchOnceFromTheLeft) {
    struct Case {
        std::string text, from, to, expected;
    };
    const Case cases[] = {
        {"a=1\r\nb=1\r\n", "=1", "=2", "a=2\r\nb=2\r\n"},
        {"line\r\nnext\r\n", "\r\n", " ", "line next "},
        // Matches never overlap, and what was put in is not searched again.
        {"aaaa", "aa", "a", "aa"},
        {"aaa", "aa", "b", "ba"},
        {"ab", "a", "aa", "aab"},
        {"x", "x", "", ""},
        {"no match", "zz", "y", "no match"},
        // An empty pattern changes nothing (an empty base folder, say).
        {"text", "", "y", "text"},
        {"", "a", "b", ""},
    };
    for (const auto& c : cases) {
        std::string s = c.text;
        replaceAll(s, c.from, c.to);
        EXPECT_EQ(s, c.expected) << c.text << " / " << c.from;
    }
}

TEST(Utf8, DecodesWellFormedSequencesOnly) {
    struct Case {
        std::string bytes;
        std::size_t length;  // 0: no well-formed sequence beyond ASCII
        char32_t cp;
    };
    const Case cases[] = {
        {"\xC3\xA9", 2, 0xE9},
        {"\xE4\xB8\xAD", 3, 0x4E2D},
        {"\xF0\x9F\x98\x80", 4, 0x1F600},
        {"\xF4\x8F\xBF\xBF", 4, 0x10FFFF},
        {"A", 0, 0},
        {"\x80", 0, 0},              // a continuation byte leads nothing
        {"\xC0\x80", 0, 0},          // overlong
        {"\xE0\x9F\xBF", 0, 0},      // overlong
        {"\xF0\x8F\xBF\xBF", 0, 0},  // overlong
        {"\xED\xA0\x80", 0, 0},      // surrogate
        {"\xF4\x90\x80\x80", 0, 0},  // above U+10FFFF
        {"\xE4\xB8", 0, 0},          // cut off by the end
        {"\xE4"
         "A"
         "\xAD",
         0, 0},  // continuation byte missing
    };
    for (const auto& c : cases) {
        char32_t cp = 0;
        EXPECT_EQ(decodeUtf8(c.bytes, 0, cp), c.length) << testing::PrintToString(c.bytes);
        if (c.length == 0) continue;
        EXPECT_EQ(cp, c.cp);
        std::string back;
        appendUtf8(back, cp);
        EXPECT_EQ(back, c.bytes);
    }
}

}  // namespace
}  // namespace kestrow::text
