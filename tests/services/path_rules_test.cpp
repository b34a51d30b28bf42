// Paths as each system counts and writes them.
#include <gtest/gtest.h>

#include <string>

#include "platform/path_rules.h"

namespace kestrow::platform {
namespace {

TEST(PathRules, LengthIsCountedInTheSystemsUnits) {
    // Windows counts UTF-16 units, Linux bytes.
    struct Case {
        const char* what;
        std::string path;
        std::size_t windows, linux;
    };
    const Case cases[] = {
        {"ASCII", "C:/a", 4, 4},
        {"Chinese: one unit, three bytes", "Z:/游戏", 5, 9},
        {"beyond the basic plane: two units, four bytes", "😀", 2, 4},
        {"Latin with a mark", "é", 1, 2},
    };
    for (const auto& c : cases) {
#ifdef _WIN32
        EXPECT_EQ(pathLength(c.path), c.windows) << c.what;
#else
        EXPECT_EQ(pathLength(c.path), c.linux) << c.what;
#endif
    }
    // 40 times 游戏 in a folder: far below what either system takes.
    std::string folder = "Z:/";
    for (int i = 0; i < 40; ++i) folder += "游戏";
    EXPECT_FALSE(pathTooLong(folder + "/GAME.vpk"));
    EXPECT_TRUE(pathTooLong(std::string(maxPath(), 'a')));
    EXPECT_FALSE(pathTooLong(std::string(maxPath() - 1, 'a')));
}

TEST(PathRules, PathsAreShownWithTheSystemsSeparator) {
    struct Case {
        std::string path, windows;
    };
    const Case cases[] = {
        {"Z:/游戏/分类/无法分类/A.vpk", "Z:\\游戏\\分类\\无法分类\\A.vpk"},
        {"Z:\\typed\\by/the user", "Z:\\typed\\by\\the user"},
        {"//server/share/a", "\\\\server\\share\\a"},
        {"", ""},
    };
    for (const auto& c : cases) {
#ifdef _WIN32
        EXPECT_EQ(displayPath(c.path), c.windows);
#else
        EXPECT_EQ(displayPath(c.path), c.path);
#endif
    }
}

}  // namespace
}  // namespace kestrow::platform
