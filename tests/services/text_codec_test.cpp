// The console's stream writes what it holds a whole character at a time:
// wholeUtf8Prefix finds where the last whole character ends.
#include <gtest/gtest.h>

#include <string>

#include "platform/text_codec.h"

namespace kestrow::platform {
namespace {

TEST(WholeUtf8Prefix, LeavesOutOnlyACharacterCutOffAtTheEnd) {
    const std::string zhao = "\xE6\x89\xBE";       // 找, three bytes
    const std::string emoji = "\xF0\x9F\x8E\xAE";  // four bytes
    struct Case {
        std::string bytes;
        std::size_t whole;
    };
    const Case cases[] = {
        {"", 0},
        {"kestrow 2.8\n", 12},
        {"a" + zhao, 4},
        {"a" + zhao.substr(0, 1), 1},
        {"a" + zhao.substr(0, 2), 1},
        {zhao + zhao.substr(0, 2), 3},
        {emoji, 4},
        {"x" + emoji.substr(0, 3), 1},
        {"\xC3", 0},      // the lead byte of a two-byte character alone
        {"\xC3\xA9", 2},  // é
        // Bytes that are no UTF-8 are not held back.
        {"a\x80", 2},
        {"\x80\x80\x80\x80", 4},
        {"\xFF", 1},
    };
    for (const auto& c : cases)
        EXPECT_EQ(wholeUtf8Prefix(c.bytes), c.whole) << testing::PrintToString(c.bytes);
}

}  // namespace
}  // namespace kestrow::platform
