// Link renaming and install lists.
#include <gtest/gtest.h>

#include "convert/install_list.h"
#include "fixtures/temp_dir.h"
#include "platform/text_codec.h"
#include "services/fs.h"
#include "services/text_file.h"

namespace kestrow::convert {
namespace {

// The spaces before the equals sign are part of the key, and the opening quote is not included.
// Tests add the quotes themselves.
const std::string kKeyLine = "INSTALL_ALL_QUESTION                 = ";

class InstallListTest : public ::testing::Test {
protected:
    // Members are built in the order they are declared: the folders need dir, and lists needs both
    // folder paths, so lists has to stay last.
    test::TempDir dir;
    std::string app = dir.mkdir("app");
    std::string game = dir.mkdir("save/GAME/GAME");
    LinkLists lists{app, game};

    // Every test starts from a template whose key has an empty value; a test that needs another
    // one calls setTemplate() again, before its run.
    void SetUp() override { setTemplate("FIRST LINE\r\n" + kKeyLine + "\"\"\r\nLAST\r\n"); }
    void setTemplate(const std::string& text) { dir.write("app/bin/kvr4803170.txt", text); }
    std::string list(int n) { return test::readFile(installListPath(game, n)); }
    // What a list made from the default template looks like: one empty line added at the top, the
    // device path between the quotes and the other lines unchanged.
    static std::string expectedList(const std::string& device) {
        return "\r\nFIRST LINE\r\n" + kKeyLine + "\"" + device + "\"\r\nLAST\r\n";
    }
};

TEST(LinkNameTest, LinkFilesAndDevicePaths) {
    // The ending counts in any letter case and needs no dot, so SOMELNK is a link. The trailing 1
    // of a renamed file takes it out of the set, which lets a second run pass it over.
    const std::pair<const char*, bool> names[] = {
        {"base.lnk", true},   {"BASE.LNK", true}, {"SOMELNK", true}, {"base.Lnk", true},
        {"base.lnk1", false}, {"lnk.txt", false}, {"nk", false},
    };
    for (const auto& [name, link] : names) EXPECT_EQ(isLinkFileName(name), link) << name;

    const std::string base = "/save/GAME/GAME";
    // Cutting is stricter than recognising: base.Lnk and SOMELNK both count as links, yet their
    // device paths keep the full name, because only ".LNK" and ".lnk" are cut.
    const std::pair<const char*, const char*> paths[] = {
        {"/save/GAME/GAME/databin/base.lnk", "ux0:ptmp/pkg/databin/base"},
        {"/save/GAME/GAME/databin/BASE.LNK", "ux0:ptmp/pkg/databin/BASE"},
        {"/save/GAME/GAME/databin/base.Lnk", "ux0:ptmp/pkg/databin/base.Lnk"},
        {"/save/GAME/GAME/SOMELNK", "ux0:ptmp/pkg/SOMELNK"},
        // ".LNK" anywhere cuts first; ".lnk" cuts after the base is replaced.
        {"/save/GAME/GAME/x.LNKdir/a.lnk", "ux0:ptmp/pkg/x"},
        {"/save/GAME/GAME/y.lnkdir/b.lnk", "ux0:ptmp/pkg/y"},
        // Every occurrence of the base folder is replaced.
        {"/save/GAME/GAME/save/GAME/GAME/c.lnk", "ux0:ptmp/pkgux0:ptmp/pkg/c"},
    };
    for (const auto& [path, device] : paths) EXPECT_EQ(devicePath(path, base), device) << path;
}

TEST(LinkNameTest, KeyValueIsReplacedEverywhereItStands) {
    const std::string k = kKeyLine + "\"";
    EXPECT_EQ(setInstallValue("\r\n" + k + "old\"\r\n" + k + "old\"\r\n", "ux0:ptmp/pkg/a"),
              "\r\n" + k + "ux0:ptmp/pkg/a\"\r\n" + k + "ux0:ptmp/pkg/a\"\r\n");
    // An empty value, closed at once by its quote, is filled in just as an old value is replaced.
    EXPECT_EQ(setInstallValue("\r\n" + k + "\"", "new"), "\r\n" + k + "new\"");
    EXPECT_EQ(setInstallValue("\r\nno key here", "new"), "\r\nno key here");
    // A key with different spacing is not the key.
    EXPECT_EQ(setInstallValue("INSTALL_ALL_QUESTION = \"x\"", "new"),
              "INSTALL_ALL_QUESTION = \"x\"");
}

TEST_F(InstallListTest, LinksAreRenamedAndNumberedInWalkOrder) {
    dir.write("save/GAME/GAME/databin/base.lnk", "L0");
    dir.write("save/GAME/GAME/databin/more/deep.LNK", "L1");
    dir.write("save/GAME/GAME/top.lnk", "T");
    dir.write("save/GAME/GAME/eboot.bin", "E");
    dir.write("save/GAME/GAME/done.lnk1", "old");

    // The result is the next free list number, not a count: starting from 0 with three links gives
    // 3. The file done.lnk1 takes no number.
    EXPECT_EQ(fils1235(lists, game, 0), 3);
    // The top folder's link first, then the subfolders' depth first.
    EXPECT_EQ(list(0), expectedList("ux0:ptmp/pkg/top"));
    EXPECT_EQ(list(1), expectedList("ux0:ptmp/pkg/databin/base"));
    EXPECT_EQ(list(2), expectedList("ux0:ptmp/pkg/databin/more/deep"));
    EXPECT_TRUE(fs::isFile(game + "/top.lnk1"));
    EXPECT_TRUE(fs::isFile(game + "/databin/base.lnk1"));
    EXPECT_TRUE(fs::isFile(game + "/databin/more/deep.LNK1"));
    EXPECT_FALSE(fs::exists(game + "/databin/base.lnk"));
    EXPECT_EQ(test::readFile(game + "/done.lnk1"), "old");

    // A second run finds no link files: nothing changes.
    EXPECT_EQ(fils1235(lists, game, 0), 0);
    EXPECT_EQ(list(0), expectedList("ux0:ptmp/pkg/top"));
}

TEST_F(InstallListTest, StaleRenamedLinkAndExistingListAreReplaced) {
    dir.write("save/GAME/GAME/databin/base.lnk", "new");
    dir.write("save/GAME/GAME/databin/base.lnk1", "stale");
    dir.write("save/GAME/GAME/kvr4803170.txt", "\r\n" + kKeyLine + "\"ux0:ptmp/pkg/old\"\r\n");

    fils1235(lists, game, 0);
    // Renaming has to replace the stale file; if it gave way to it, this would still read "stale".
    EXPECT_EQ(test::readFile(game + "/databin/base.lnk1"), "new");
    // The existing list is rewritten, one more empty line at its top.
    EXPECT_EQ(list(0), "\r\n\r\n" + kKeyLine + "\"ux0:ptmp/pkg/databin/base\"\r\n");
}

TEST_F(InstallListTest, TemplateWithoutKeyOrMissingTemplate) {
    setTemplate("just text\r\n");
    dir.write("save/GAME/GAME/a.lnk", "");
    fils1235(lists, game, 0);
    // The template is still copied with its extra empty line, but the device path appears nowhere
    // in it.
    EXPECT_EQ(list(0), "\r\njust text\r\n");

    // No template: the links are renamed and counted, no list is written.
    fs::removeFile(app + "/bin/kvr4803170.txt");
    dir.write("save/GAME/GAME/b.lnk", "");
    dir.write("save/GAME/GAME/c.lnk", "");
    // Removes the list written by the first half of the test, which would otherwise make the check
    // for number 0 below fail.
    fs::removeFile(installListPath(game, 0));
    // Two new links starting from 5 give 7. The a.lnk of the first half is already renamed and is
    // not counted again.
    EXPECT_EQ(fils1235(lists, game, 5), 7);
    EXPECT_TRUE(fs::isFile(game + "/b.lnk1"));
    EXPECT_TRUE(fs::isFile(game + "/c.lnk1"));
    for (int n : {0, 5, 6}) EXPECT_FALSE(fs::exists(installListPath(game, n))) << n;
}

TEST_F(InstallListTest, ListsAreGbkText) {
    // The template is stored as GBK and the folder name is Chinese too, so both the copied text
    // and the inserted path must come out in GBK. A UTF-8 path inside a GBK list would fail the
    // comparison.
    setTemplate(platform::utf8ToGbk("说明\r\n") + kKeyLine + "\"\"\r\n");
    dir.write("save/GAME/GAME/数据/base.lnk", "");
    fils1235(lists, game, 0);
    EXPECT_EQ(list(0),
              platform::utf8ToGbk("\r\n说明\r\n" + kKeyLine + "\"ux0:ptmp/pkg/数据/base\"\r\n"));
}

}  // namespace
}  // namespace kestrow::convert
