/*
 * Runs setting reads and writes against a real file in a temporary folder, and compares both the
 * value returned and the raw bytes left on disk. One table drives nearly all of it: a row's file
 * is laid down first, then the optional write is made, then the key is read back from the same
 * file. A writing row therefore also shows that the reader finds what the writer stored. Values go
 * in and come out as UTF-8, while the bytes expected after a write are GBK with CR LF line ends.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "fixtures/temp_dir.h"
#include "services/settings.h"

namespace kestrow::settings {
namespace {

// One row: the file's bytes before (nullopt: no file), an optional write,
// then what readSetting gives and what the file holds afterwards.
struct SettingsCase {
    const char* name;
    // An empty string is not the same as nullopt: it puts an empty file in place, where nullopt
    // leaves none.
    std::optional<std::string> before;
    std::string key;
    // With nullopt the row only reads; an empty string is a real write that clears the value.
    std::optional<std::string> write;
    std::string expectRead;
    std::optional<std::string> after;  // unchecked when nullopt
};

// "游戏" in GBK, and U+3000 (full-width space) in GBK.
const std::string kYouxiGbk = "\xD3\xCE\xCF\xB7";
const std::string kFullWidthGbk = "\xA1\xA1";

// The writing rows expect replacement by text, not by line. With "sdk" holding "a" and "c"
// written, each "sdk=a" becomes "sdk=c", so the line "sdk=ab" ends as "sdk=cb". When the old value
// is empty the text sought is just "pifu=", which is why both such lines get the new value.
TEST(Settings, ReadAndWriteFollowTheFileRules) {
    const SettingsCase cases[] = {
        {"first key", "sdk=D:\\vpk\r\nmsys2=E:\\save\r\n", "sdk", {}, "D:\\vpk", {}},
        {"second key", "sdk=D:\\vpk\r\nmsys2=E:\\save\r\n", "msys2", {}, "E:\\save", {}},
        {"key missing reads empty", "sdk=D:\\vpk\r\n", "msys2", {}, "", {}},
        {"missing file reads empty", std::nullopt, "sdk", {}, "", {}},
        {"keys match with case", "SDK=upper\r\nsdk=lower\r\n", "sdk", {}, "lower", {}},
        {"value keeps = and spaces",
         "sdk=D:\\my games=new  folder \r\n",
         "sdk",
         {},
         "D:\\my games=new  folder ",
         {}},
        {"last line without line end", "msys2=E:\\save\r\nsdk=D:\\vpk", "sdk", {}, "D:\\vpk", {}},
        {"GBK value read", "sdk=D:\\" + kYouxiGbk + "\r\n", "sdk", {}, "D:\\游戏", {}},
        {"blank line between keys dropped on write", "sdk=D:\\vpk\r\n\r\nmsys2=E:\\save\r\n", "sdk",
         "F:\\games", "F:\\games", "sdk=F:\\games\r\nmsys2=E:\\save\r\n"},
        {"full-width and space-only lines are blank",
         "sdk=a\r\n" + kFullWidthGbk + " " + kFullWidthGbk + "\r\n   \r\n " + kFullWidthGbk +
             "x \r\nmsys2=b",
         "msys2", "c", "c", "sdk=a\r\n " + kFullWidthGbk + "x \r\nmsys2=c\r\n"},
        {"LF-only file rewritten with CR LF", "sdk=a\nmsys2=b\n", "sdk", "z", "z",
         "sdk=z\r\nmsys2=b\r\n"},
        // The first "sdk=" is inside the msys2 value: that is the one read and replaced.
        {"key inside another value is found first", "msys2=C:\\sdk=old\r\nsdk=D:\\vpk\r\n", "sdk",
         "new", "new", "msys2=C:\\sdk=new\r\nsdk=D:\\vpk\r\n"},
        {"every occurrence of key=old replaced", "sdk=a\r\nsdk=a\r\nsdk=ab\r\n", "sdk", "c", "c",
         "sdk=c\r\nsdk=c\r\nsdk=cb\r\n"},
        {"empty old value: every key= gets the value", "pifu=\r\nmsys2=\r\npifu=\r\n", "pifu",
         "skinh.she", "skinh.she", "pifu=skinh.she\r\nmsys2=\r\npifu=skinh.she\r\n"},
        {"write an empty value", "sdk=D:\\vpk\r\nmsys2=E:\\save\r\n", "sdk", "", "",
         "sdk=\r\nmsys2=E:\\save\r\n"},
        {"missing key is appended", "sdk=a", "msys2", "b", "b", "sdk=a\r\nmsys2=b\r\n"},
        {"missing file is created", std::nullopt, "pifu", "skinh.she", "skinh.she",
         "pifu=skinh.she\r\n"},
        {"empty file gets its line", "", "pifu", "skinh.she", "skinh.she", "pifu=skinh.she\r\n"},
        {"Chinese value is GBK on disk", "sdk=a\r\n", "sdk", "D:\\游戏", "D:\\游戏",
         "sdk=D:\\" + kYouxiGbk + "\r\n"},
        // Saved by a text editor as UTF-8: read as such, written back as GBK.
        {"UTF-8 with a byte-order mark read",
         "\xEF\xBB\xBFsdk=D:\\游戏\r\n",
         "sdk",
         {},
         "D:\\游戏",
         {}},
        {"UTF-8 without the mark that is no GBK read",
         "sdk=D:\\游戏机\r\n",
         "sdk",
         {},
         "D:\\游戏机",
         {}},
        {"UTF-8 file written back as GBK", "\xEF\xBB\xBFsdk=a\r\nmsys2=D:\\游戏\r\n", "sdk", "b",
         "b", "sdk=b\r\nmsys2=D:\\" + kYouxiGbk + "\r\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Made anew for each row, so that a row without a file does not find the one an earlier
        // row left.
        test::TempDir dir;
        const std::string file = dir / "Ver.ini";
        if (c.before) dir.write("Ver.ini", *c.before);
        // Asks whether a write is wanted, not whether its text is empty, so the row that writes ""
        // still runs.
        if (c.write) {
            EXPECT_TRUE(writeSetting(file, c.key, *c.write));
        }
        // Must come after the write: in writing rows the expected value is the new one.
        EXPECT_EQ(readSetting(file, c.key), c.expectRead);
        if (c.after) {
            EXPECT_EQ(test::readFile(file), *c.after);
        }
    }
}

// A missing file is created, as a row above shows, but a missing folder makes the write return
// false.
TEST(Settings, WriteIntoUnwritablePlaceFails) {
    test::TempDir dir;
    EXPECT_FALSE(writeSetting(dir / "no-such-folder/Ver.ini", "sdk", "x"));
}

}  // namespace
}  // namespace kestrow::settings
