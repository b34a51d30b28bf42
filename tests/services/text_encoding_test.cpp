// The program's text files between GBK on disk and UTF-8 inside: files as
// editors save them are read as saved, and what GBK cannot hold is written
// the same way on every system.
#include <gtest/gtest.h>

#include <string>

#include "classify/classify.h"
#include "convert/install_list.h"
#include "fixtures/temp_dir.h"
#include "platform/text_codec.h"
#include "services/records.h"
#include "services/text_file.h"

namespace kestrow {
namespace {

const std::string kBom = "\xEF\xBB\xBF";

TEST(TextEncoding, FilesAreReadInTheEncodingTheyWereSavedIn) {
    struct Case {
        const char* what;
        std::string bytes, text;
    };
    const Case cases[] = {
        {"GBK, as the program writes", "\xD3\xCE\xCF\xB7=1", "游戏=1"},
        {"ASCII", "sdk=C:\\vpk", "sdk=C:\\vpk"},
        {"UTF-8 after a byte-order mark", kBom + "游戏=1", "游戏=1"},
        {"a byte-order mark alone", kBom, ""},
        {"UTF-8 that is no GBK", "游戏机=1", "游戏机=1"},
        // Bytes that are GBK and UTF-8 alike stay GBK, as the program wrote them.
        {"GBK that is UTF-8 too", "\xC3\xA9", "茅"},
        // Read as GBK, the bytes of 个游 hold a character of the user-defined
        // area (AA E6), which neither system takes for GBK: UTF-8 wins.
        {"UTF-8 whose GBK reading is user-defined", "个游", "个游"},
        {"neither: bytes that are no GBK become U+FFFD", "a\xFF", "a\xEF\xBF\xBD"},
        {"UTF-8 after a mark, a broken byte kept as U+FFFD", kBom + "a\xFF", "a\xEF\xBF\xBD"},
    };
    for (const auto& c : cases) EXPECT_EQ(textfile::decodeText(c.bytes), c.text) << c.what;
}

TEST(TextEncoding, EachCharacterGbkCannotHoldIsOneQuestionMark) {
    struct Case {
        const char* what;
        std::string text, gbk;
        bool whole;
    };
    const Case cases[] = {
        {"Chinese", "游戏", "\xD3\xCE\xCF\xB7", true},
        {"Greek and Latin GBK has", "Ωé", "\xA6\xB8\xA8\xA6", true},
        {"a character beyond the basic plane", "游😀戏", "\xD3\xCE?\xCF\xB7", false},
        {"two of them", "😀😀", "??", false},
        {"a basic-plane character GBK lacks", "한a", "?a", false},
        {"a question mark of the title's own", "?", "?", true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(platform::utf8ToGbk(c.text), c.gbk) << c.what;
        const std::string note = records::cutTitleNote(c.text);
        EXPECT_EQ(note.empty(), c.whole) << c.what;
        if (!c.whole) {
            EXPECT_NE(note.find("：" + c.text), std::string::npos) << note;
        }
    }
}

// The lookup table and the install-list template, saved as UTF-8: names
// come out right, and the install list the program writes is GBK.
TEST(TextEncoding, LookupTableAndInstallListTemplateTakeUtf8) {
    test::TempDir dir;
    dir.write("table.txt", kBom + "PCSE00001=游戏名\r\nPCSE00002=第二个\r\n");
    const auto table = classify::readLookupTable(dir / "table.txt");
    ASSERT_TRUE(table);
    EXPECT_EQ(classify::lookUpName(*table, "PCSE00001"), "游戏名");

    const std::string app = dir.mkdir("app");
    dir.write("app/bin/kvr4803170.txt",
              kBom + "说明\r\nINSTALL_ALL_QUESTION                 = \"ux0:旧\"\r\n");
    dir.write("game/base.lnk", "");
    convert::fils1235({app, dir / "game"}, dir / "game", 1);
    const std::string list = test::readFile(dir / "game/kvr4803171.txt");
    // The program's own form: each line after CR LF, the value set.
    EXPECT_EQ(list,
              "\r\n\xCB\xB5\xC3\xF7\r\nINSTALL_ALL_QUESTION                 = "
              "\"ux0:ptmp/pkg/base\"\r\n");
}

}  // namespace
}  // namespace kestrow
