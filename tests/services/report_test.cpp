// The report file: RFC 4180 fields, a byte-order mark for spreadsheet
// programs, and no half-written file under the real name.
#include <gtest/gtest.h>

#include "fixtures/temp_dir.h"
#include "platform/path_rules.h"
#include "services/fs.h"
#include "services/report.h"
#include "services/text_file.h"

namespace kestrow::report {
namespace {

TEST(Report, FieldsAreQuotedOnlyWhereTheyMustBe) {
    const std::pair<std::string, std::string> cases[] = {
        {"plain 游戏", "plain 游戏"},
        {"a,b", "\"a,b\""},
        {"say \"hi\"", "\"say \"\"hi\"\"\""},
        {"two\r\nlines", "\"two\r\nlines\""},
        {"lone\rCR", "\"lone\rCR\""},
        {"", ""},
        // What a spreadsheet would run as a formula is made text with a '.
        {"=HYPERLINK(\"http://x\",\"y\")", "\"'=HYPERLINK(\"\"http://x\"\",\"\"y\"\")\""},
        {"=1+2", "'=1+2"},
        {"+1", "'+1"},
        {"-1", "'-1"},
        {"@SUM(A1)", "'@SUM(A1)"},
        {"\tx", "'\tx"},
        {"\rx", "\"'\rx\""},
        {"a=1+2", "a=1+2"},
        {" =1", " =1"},
    };
    for (const auto& [text, shown] : cases) EXPECT_EQ(field(text), shown) << text;

    const std::string text = csv({{"/a,b.vpk", "PCSE00001", "T", "游戏", "01.00", "3", "正常"}});
    EXPECT_EQ(text,
              "\xEF\xBB\xBF路径,TITLE_ID,TITLE,类别,APP_VER,大小（字节）,结果,步骤,原因,SHA-256\r\n"
              "\"" +
                  platform::displayPath("/a,b.vpk") + "\",PCSE00001,T,游戏,01.00,3,正常,,,\r\n");
}

TEST(Report, WrittenUnderAWorkNameAndRenamedWhenWhole) {
    test::TempDir dir;
    EXPECT_EQ(write(dir / "r.csv", {{"x"}}), "");
    EXPECT_EQ(textfile::readBytes(dir / "r.csv"), csv({{"x"}}));
    EXPECT_FALSE(fs::exists(dir / "r.csv.kestrow-part"));
    EXPECT_EQ(write(dir / "no/r.csv", {}), "无法写入 " + platform::displayPath(dir / "no/r.csv"));
    EXPECT_FALSE(fs::exists(dir / "no"));
}

}  // namespace
}  // namespace kestrow::report
