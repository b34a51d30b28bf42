#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "services/igb.h"

namespace kestrow::text {
namespace {

TEST(IGB, DecodesHexTextOfUtf8) {
    struct Case {
        const char* hex;
        std::string text;
    };
    const Case cases[] = {
        {"", ""},
        {"30", "0"},
        {"E4B8AD", "中"},
        {"e4b8ad", "中"},
        {"41E4B8AD42", "A中B"},
        {"412042", "A B"},
        {"41202042", "A  B"},
        {"2541", "%A"},
        {"E4B8ADE69687E6B8B8E6888F", "中文游戏"},
        // Too near the end for a group: the rest as written, behind "%".
        {"E4B8", "%E4%B8"},
        {"e4b8", "%e4%b8"},
        {"41E441", "A%E4%41"},
        {"41E4", "A%E4"},
        {"80", "%80"},
        // Odd length: the last digit is a piece (a byte) of its own.
        {"414", "A\x04"},
        {"41E", "A\x0E"},
        {"E4B", "%E4%B"},
        // Two- and four-byte characters and a three-byte one at the very end.
        {"436166C3A9", "Café"},
        {"F09F9880", "😀"},
        {"436166C3A920E6B8B8E6888F20E382B2E383BCE383A020E2988520F09F9880", "Café 游戏 ゲーム ★ 😀"},
        // A sequence cut off by the end of the value (a title cut at its
        // reserved length) stays visible as written.
        {"41F09F98", "A%F0%9F%98"},
        {"41E4B8ADE4B8", "A中%E4%B8"},
        // Bytes that start no valid sequence: one U+FFFD each, the walk goes on.
        {"8041424344",
         "\xEF\xBF\xBD"
         "ABCD"},
        {"E44142",
         "\xEF\xBF\xBD"
         "AB"},
        {"C0AF4142",
         "\xEF\xBF\xBD\xEF\xBF\xBD"
         "AB"},  // overlong "/"
        {"EDA0804142",
         "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"
         "AB"},                                          // surrogate
        {"F4908080", "\xEF\xBF\xBD\xEF\xBF\xBD%80%80"},  // above U+10FFFF
        {"E4B84142",
         "\xEF\xBF\xBD\xEF\xBF\xBD"
         "AB"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.hex);
        EXPECT_EQ(iGB(c.hex), std::optional<std::string>(c.text));
    }
}

TEST(IGB, NonHexInputFailsWhole) {
    for (const char* bad : {"4G", "41 42", "E4B8AX", "%41", "41-", "\xE4\xB8\xAD"}) {
        SCOPED_TRACE(bad);
        EXPECT_EQ(iGB(bad), std::nullopt);
        EXPECT_EQ(iGBOrEmpty(bad), "");
    }
}

}  // namespace
}  // namespace kestrow::text
