// The classify, titles and scan commands: usage errors and the windows'
// results on the command line.
#include <gtest/gtest.h>

#include "fixtures/run_program.h"
#include "fixtures/sfo_builder.h"
#include "fixtures/stored_zip.h"
#include "fixtures/temp_dir.h"
#include "fixtures/vpk_builder.h"
#include "platform/path_rules.h"
#include "services/fs.h"
#include "services/text_file.h"

namespace kestrow::app {
namespace {

class ToolCommandsTest : public ::testing::Test {
protected:
    test::TempDir dir;
    std::string app = test::makeProgramFolder(dir / "app");

    test::ProgramResult run(const std::vector<std::string>& args) {
        return test::runKestrow(app, args);
    }
};

// A param.sfo that declares a terabyte and holds a few bytes: the
// classification neither crashes nor moves the package.
TEST_F(ToolCommandsTest, ClassifyLeavesAPackageWithALyingParamSfoInPlace) {
    const std::string sfo = test::appSfo("PCSE00001", "Liar");
    // The third value of the entry is the size it claims: 2^40 bytes more than the text really
    // has. The 1ull matters, because shifting a plain int by 40 bits is undefined.
    const std::string vpk =
        dir.write("in/LIAR.vpk",
                  test::makeStoredZip({{"eboot.bin", "SCE"},
                                       {"sce_sys/param.sfo", sfo, (1ull << 40) + sfo.size()}}));
    auto r = run({"classify", dir / "in", dir.mkdir("classes")});
    // A package that can't be classified doesn't fail the whole run, so the exit code is still 0.
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_TRUE(fs::isFile(vpk));
}

TEST_F(ToolCommandsTest, UsageErrorsExitTwoWithAMessageOnStderr) {
    // Each row breaks one rule of its command: too few or too many arguments, an option without
    // its value, a value outside the accepted ones, or an option the command doesn't take.
    // dir.path() exists, so a missing folder can't be the reason for the error.
    const std::vector<std::vector<std::string>> cases = {
        {"classify"},
        {"classify", dir.path()},
        {"classify", dir.path(), dir.path(), "extra"},
        {"classify", dir.path(), dir.path(), "--duplicates"},
        {"classify", dir.path(), dir.path(), "--duplicates", "maybe"},
        {"classify", dir.path(), dir.path(), "--auto-delete"},
        {"titles"},
        {"titles", dir.path(), dir.path()},
        {"scan"},
        {"scan", dir.path(), "--lookup-table"},
    };
    for (const auto& c : cases) {
        auto r = run(c);
        // The last argument labels the row in a failure message. back() needs a row that isn't
        // empty, which holds as each one starts with a command.
        EXPECT_EQ(r.exitCode, 2) << c.back();
        EXPECT_NE(r.err.find("usage:"), std::string::npos) << c.back();
        EXPECT_EQ(r.out, "") << c.back();
    }
    // These calls are well formed but fail while running, which is exit code 1 rather than the 2
    // of a usage error.
    for (const char* cmd : {"titles", "scan"}) {
        auto r = run({cmd, dir / "no-such-folder"});
        EXPECT_EQ(r.exitCode, 1) << cmd;
        EXPECT_FALSE(r.err.empty()) << cmd;
    }
}

TEST_F(ToolCommandsTest, ClassifySortsLikeTheWindow) {
    // The class folder XY in the expected paths comes from the first two letters of the content
    // ID. The title ID gives the start of the package's own folder name.
    std::string sfo = test::appSfo("ABCD12345", "Some Game",
                                   {.contentId = "XY0001-ABCD12345_00-0000000000000000"});
    fs::makeDirs(dir / "in/sub");
    // Both packages carry the same param.sfo, and their names differ just in case, so they meet at
    // one target path. The extra entry makes the second a different file.
    test::writeZip(dir / "in/Game.vpk", {{"sce_sys/param.sfo", sfo}});
    test::writeZip(dir / "in/sub/game.vpk", {{"sce_sys/param.sfo", sfo}, {"x", "y"}});
    std::string classes = dir.mkdir("classes");
    // The table's title has a colon that the one in param.sfo lacks. The colon becomes a space in
    // the folder name, so "Some: Game" turns into "Some  Game" with two spaces, which proves that
    // the title came from the table.
    textfile::writeText(app + "/bin/对照表.txt", "ABCD12345=Some: Game\r\n");

    auto r = run({"classify", dir / "in", classes, "--duplicates", "rename", "--lookup-table"});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out,
              "进度：GAME.VPK处理中\n进度：GAME.VPK处理结束\n"
              "进度：GAME.VPK处理中\n进度：GAME.VPK处理结束\n2 个vpk处理完成\n");
    EXPECT_TRUE(fs::isFile(classes + "/XY/ABCD12345_Some  Game/GAME.VPK"));
    // The duplicate keeps its full upper-case name and gets a number and a new extension after it:
    // GAME.VPK becomes GAME.VPK_0.vpk.
    EXPECT_TRUE(fs::isFile(classes + "/XY/ABCD12345_Some  Game/GAME.VPK_0.vpk"));

    // An empty class folder and a source that is no package are both explained on stdout, not by
    // the usage text.
    r = run({"classify", dir / "in", ""});
    EXPECT_EQ(r.out, "没有设置选择vpk分类目录!\n");
    r = run({"classify", dir.write("in/readme.txt", "x"), classes});
    EXPECT_EQ(r.out, " 不是vpk文件\n");
}

TEST_F(ToolCommandsTest, TitlesRecordsAndReportsTheCount) {
    dir.write("saves/PCSE00001/param.sfo", test::appSfo("PCSE00001", "One"));
    // This file yields no record but is still counted: the report says 2 while both record files
    // hold one line.
    dir.write("saves/x.sfo", "not a param.sfo");
    auto r = run({"titles", dir / "saves"});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out, "2 个param.sfo记录完成\n");
    EXPECT_EQ(test::readFile(app + "/存档记录.txt"), "PCSE00001 = One\r\n");
    EXPECT_EQ(test::readFile(app + "/去重复存档记录.txt"), "PCSE00001 = One\r\n");
}

TEST_F(ToolCommandsTest, ScanPrintsEveryHitThenTheCount) {
    std::string bad =
        dir.write("game/sub/eboot.bin",
                  test::moduleBytes(512, {{0, test::kNidBytes[0]}, {64, test::kNidBytes[2]}}));
    std::string clean = dir.write("game/plugin.suprx", test::moduleBytes(512));
    const std::string shownBad = platform::displayPath(bad);
    auto r = run({"scan", dir / "game"});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out, shownBad + "=nid 902147284\n" + shownBad + "=vshIoUmount: 901523116\n" +
                         "扫描数量  ：2\n扫描完成\n");
    EXPECT_TRUE(fs::isFile(bad));

    r = run({"scan", dir / "game", "--auto-delete"});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out, shownBad + "=nid 902147284\n" + shownBad + "=vshIoUmount: 901523116\n" +
                         "扫描数量  ：2\n扫描完成\n");
    EXPECT_FALSE(fs::exists(bad));
    EXPECT_TRUE(fs::isFile(clean));
}

}  // namespace
}  // namespace kestrow::app
