// A batch into a content manager's PSP-save folder: the copies beside each
// game named as the content manager reads them where case tells names
// apart, a broken param.sfo not copied, and the final message's last line.
#include "convert/conversion_harness.h"
#include "services/content_manager.h"

namespace kestrow::convert::test {
namespace {

class ContentManagerBatchTest : public ::testing::TestWithParam<Engine> {
protected:
    ConversionHarness h;
    void SetUp() override {
        if (!h.setUp(GetParam())) GTEST_SKIP() << "no 7zz on this machine";
        h.platform.freeSpace = nullptr;  // the real probe of the save root
    }
};

TEST_P(ContentManagerBatchTest, CopiesCarryTheNamesTheContentManagerReads) {
    if (!platform::SystemFreeSpace().tellsCaseApart(h.save))
        GTEST_SKIP() << "this file system ignores case: the copies keep their names";
    Files game = gameFiles();
    h.writeArchive("src/GAME.vpk", entriesOf(game));
    // An archive whose game lies in a folder: the same names.
    h.writeArchive("src/NESTED.zip", entriesOf(gameFiles("PCSE00001"), "inner/"));
    h.view.opt.archives = true;
    // The copies an earlier conversion wrote under the other names go.
    h.dir.write("save/GAME/param.sfo", "old");
    h.dir.write("save/GAME/icon0.png", "old");
    h.dir.write("save/NESTED/ICON0.png", "old");
    h.convert();
    for (const char* item : {"GAME", "NESTED"}) {
        const std::vector<std::string> names = fs::listNames(h.save + "/" + item);
        EXPECT_EQ(std::set<std::string>(names.begin(), names.end()),
                  (std::set<std::string>{"ICON0.PNG", item, "PARAM.SFO", "PIC0.PNG"}))
            << item;
    }
    EXPECT_EQ(readFile(h.save + "/GAME/PARAM.SFO"), game.at("sce_sys/param.sfo"));
    EXPECT_EQ(readFile(h.save + "/GAME/ICON0.PNG"), "ICON0");
}

TEST_P(ContentManagerBatchTest, ABrokenParamSfoIsNotCopiedAndTheNoteSaysWhy) {
    Files game = gameFiles();
    // The index claims more entries than the file holds; the tail still reads.
    std::string sfo = game.at("sce_sys/param.sfo");
    sfo[16] = '\x7f';
    game["sce_sys/param.sfo"] = sfo;
    h.writeArchive("src/GAME.vpk", entriesOf(game));
    h.convert();
    for (const auto& name : fs::listNames(h.save + "/GAME"))
        EXPECT_NE(fs::upper(name), "PARAM.SFO") << "copied beside the game";
    EXPECT_TRUE(fs::isFile(h.save + "/GAME/GAME/sce_sys/param.sfo"));
    const auto note = std::find_if(h.view.problems.begin(), h.view.problems.end(),
                                   [](const FileProblem& p) { return p.step == kCopiesStep; });
    ASSERT_NE(note, h.view.problems.end());
    EXPECT_TRUE(note->note);
    EXPECT_NE(note->reason.find("索引已损坏"), std::string::npos) << note->reason;
    EXPECT_NE(note->reason.find("以文件夹名显示"), std::string::npos) << note->reason;
    EXPECT_EQ(h.finalMessage(), "1 个vpk处理完成");  // the game went through all the same
}

TEST_P(ContentManagerBatchTest, TheFinalMessageTellsHowTheHandheldListsTheItems) {
    const std::string account = h.dir.mkdir("PS Vita/PSAVEDATA/0a1b2c3d4e5f6789");
    h.writeArchive("src/A.vpk", entriesOf(gameFiles("PCSE00000")));
    h.writeArchive("src/B.vpk", entriesOf(gameFiles("PCSE00001")));
    h.view.opt.saveRoot = account;
    h.convert();
    EXPECT_EQ(h.finalMessage(),
              "2 个vpk处理完成\n在内容管理助手中刷新数据库后，这 2 项会出现在掌机上");
    // Elsewhere, and with nothing converted, the message is the usual one.
    h.view.opt.saveRoot = h.save;
    h.convert();
    EXPECT_EQ(h.finalMessage(), "2 个vpk处理完成");
    fs::removeTree(h.src);
    fs::makeDir(h.src);
    h.view.opt.saveRoot = account;
    h.convert();
    EXPECT_EQ(h.finalMessage(), "0 个vpk处理完成");
}

INSTANTIATE_TEST_SUITE_P(Engines, ContentManagerBatchTest, ::testing::ValuesIn(test::kEngines),
                         test::engineTestName);

}  // namespace
}  // namespace kestrow::convert::test
