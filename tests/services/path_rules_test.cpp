// Paths as each system counts and writes them.
#include <gtest/gtest.h>

#include <cerrno>
#include <optional>
#include <string>

#include "fixtures/temp_dir.h"
#include "platform/files.h"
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

// Past MAX_PATH (260) the program's own file calls still reach their file:
// on Windows they name it in the \\?\ form, with its separators and "."
// parts as the system would have resolved them.
TEST(PathRules, TheFileCallsReachPathsPastMaxPath) {
    test::TempDir dir;
    std::string folder = dir.path();
    for (int i = 0; i < 8; ++i) {
        folder += "/" + std::string(40, static_cast<char>('a' + i));
        ASSERT_TRUE(files::makeFolder(folder)) << folder.size();
    }
    ASSERT_GT(pathLength(folder), 300u);
    const std::string file = folder + "/./游戏.bin";
    const int fd = files::createNew(file);
    ASSERT_GE(fd, 0) << errno;
    EXPECT_TRUE(files::writeAll(fd, "data", 4));
    EXPECT_TRUE(files::close(fd));
    const auto info = files::infoOf(folder + "/游戏.bin");
    ASSERT_TRUE(info);
    EXPECT_EQ(info->size, 4u);
    EXPECT_TRUE(files::rename(file, folder + "/moved.bin"));
    const int in = files::openRead(folder + "/moved.bin");
    ASSERT_GE(in, 0) << errno;
    char back[4];
    EXPECT_TRUE(files::readFullAt(in, back, sizeof back, 0));
    EXPECT_EQ(std::string(back, 4), "data");
    files::close(in);
    EXPECT_TRUE(files::removeFile(folder + "/moved.bin"));
    EXPECT_FALSE(files::infoOf(folder + "/moved.bin"));
}

// kindOf takes a shorter way than infoOf where it can (on Windows the
// attributes of the path); what it says must be what infoOf says, for the
// plain cases it answers alone and for those it hands on.
TEST(PathRules, KindOfTellsWhatInfoOfTells) {
    using Kind = files::FileInfo::Kind;
    test::TempDir dir;
    std::string deep = dir.path();
    for (int i = 0; i < 7; ++i) {
        deep += "/" + std::string(40, static_cast<char>('a' + i));
        ASSERT_TRUE(files::makeFolder(deep));
    }
    const int fd = files::createNew(deep + "/b.bin");
    ASSERT_GE(fd, 0) << errno;
    files::close(fd);
    struct Case {
        const char* what;
        std::string path;
        std::optional<Kind> kind;
        int error = 0;  // errno when there is no kind
    };
    const Case cases[] = {
        {"a file", dir.write("游戏 1/a.bin", "x"), Kind::Regular},
        {"a folder", dir.mkdir("游戏 1/sub"), Kind::Folder},
        {"a folder named with a separator at its end", dir / "游戏 1/sub/", Kind::Folder},
        {"a file past MAX_PATH", deep + "/b.bin", Kind::Regular},
        {"nothing", dir / "游戏 1/missing.bin", std::nullopt, ENOENT},
        {"a name below a file", dir / "游戏 1/a.bin/c", std::nullopt},
#ifndef _WIN32
        {"a device", "/dev/null", Kind::Other},
#endif
    };
    for (const auto& c : cases) {
        for (const bool follow : {false, true}) {
            errno = 0;
            const auto kind = files::kindOf(c.path, follow);
            EXPECT_EQ(kind, c.kind) << c.what;
            if (c.error) {
                EXPECT_EQ(errno, c.error) << c.what;
            }
            const auto info = files::infoOf(c.path, follow);
            ASSERT_EQ(kind.has_value(), info.has_value()) << c.what;
            if (kind) {
                EXPECT_EQ(*kind, info->kind) << c.what;
            }
        }
    }
#ifdef _WIN32
    // A device's name reaches the device, whatever folder it is put in: it
    // is asked as infoOf asks it, never taken for a plain file.
    const std::string device = dir / "游戏 1/NUL";
    const auto kind = files::kindOf(device);
    const auto info = files::infoOf(device);
    ASSERT_EQ(kind.has_value(), info.has_value());
    if (kind) {
        EXPECT_EQ(*kind, info->kind);
    }
    EXPECT_NE(kind, Kind::Regular);
#endif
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
