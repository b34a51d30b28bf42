// Whole conversions of ZIP and RAR archives that hold a game: the probe, the
// top and nested layouts, the game lift, and archives without a game.
#include <algorithm>

#include "archive/engines.h"
#include "convert/conversion_harness.h"
#include "convert/vpk_conversion.h"
#include "fixtures/rar_writer.h"
#include "platform/path_rules.h"
#include "services/tool_runner.h"

namespace kestrow::convert::test {
namespace {

class ArchiveConversionTest : public ::testing::TestWithParam<Engine> {
protected:
    ConversionHarness h;
    void SetUp() override {
        if (!h.setUp(GetParam())) GTEST_SKIP() << "no 7zz on this machine";
        h.view.opt.archives = true;
    }
    std::string writeArchive(const std::string& name, const ArchiveEntries& entries) {
        return h.writeArchive("src/" + name, entries);
    }
    void convertFile(const std::string& path) {
        h.view.opt.sourceFolder = path;
        h.convert();
    }
    // The game's files below folder, as the nested layout leaves them after
    // the lift, with the upper-case icon and picture copies.
    static Files nestedResult(const Files& game) {
        Files out = withPrefix(game, "GAME/GAME/");
        out["GAME/ICON0.png"] = game.at("sce_sys/icon0.png");
        out["GAME/param.sfo"] = game.at("sce_sys/param.sfo");
        out["GAME/PIC0.png"] = game.at("sce_sys/pic0.png");
        return out;
    }
};

TEST_P(ArchiveConversionTest, TopLayoutGivesWhatTheSameVpkGives) {
    writeZip(h.app + "/游戏补丁/fix.zip", {{"patch/readme.txt", "P"}});
    Files game = gameFiles();
    game["dlc/left.bin"] = "DLC";  // not packed in this layout
    auto& o = h.view.opt;
    o.zipDlc = o.renameLnk = o.smallInstaller = o.scanModules = o.titleIdNames = o.background =
        true;
    o.patch = "fix.zip";

    writeArchive("GAME.vpk", entriesOf(game));
    h.convert();
    const auto fromVpk = h.saveTree();
    ASSERT_TRUE(fs::isFile(h.save + "/PCSE00000/PCSE00000/dlc/left.bin"));

    h.reset();
    writeArchive("GAME.zip", entriesOf(game));
    h.convert();
    EXPECT_EQ(h.saveTree(), fromVpk);
    EXPECT_EQ(h.recordLines(), std::vector<std::string>{"PCSE00000 = Some Game"});
    EXPECT_EQ(h.finalMessage(), "1 个vpk处理完成");
    EXPECT_EQ(h.view.statuses,
              (std::vector<std::string>{"GAME.ZIP处理中", "GAME.ZIP处理结束", ""}));
}

TEST_P(ArchiveConversionTest, NestedLayoutLiftsTheGameAndDropsTheRest) {
    Files game = gameFiles();
    game["dlc/more.bin"] = "MORE";
    ArchiveEntries entries = entriesOf(game, "WRAP/PCSE00000/");
    entries.emplace_back("WRAP/readme.txt", "read me");
    entries.emplace_back("WRAP/other/old.lnk", "other link");
    entries.emplace_back("notes.txt", "notes");
    writeArchive("GAME.zip", entries);
    h.view.opt.zipDlc = h.view.opt.renameLnk = true;
    h.convert();

    Files expected = nestedResult(game);
    for (auto it = expected.begin(); it != expected.end();)
        it = (it->first.find("/addcont") != std::string::npos ||
              it->first.find("/dlc/") != std::string::npos)
                 ? expected.erase(it)
                 : std::next(it);
    for (const char* z : {"addcont", "addcont_plain", "addcont_mai", "dlc"})
        expected[std::string("GAME/GAME/") + z + ".zip"] = kZip;
    // The link inside the game keeps its new name; the install lists were
    // written at the archive's top and went with the rest.
    expected.erase("GAME/GAME/databin/base.lnk");
    expected["GAME/GAME/databin/base.lnk1"] = "LINK";
    EXPECT_EQ(h.saveTree(), render(expected));
    EXPECT_EQ(zipFiles(h.save + "/GAME/GAME/dlc.zip"), std::vector<std::string>{"dlc/more.bin 4"});
    EXPECT_EQ(h.recordLines(), std::vector<std::string>{"PCSE00000 = Some Game"});
    EXPECT_EQ(h.finalMessage(), "1 个vpk处理完成");
}

TEST_P(ArchiveConversionTest, EbootAtTheTopWithoutParamIsNestedAndUnchanged) {
    const Files game = {{"eboot.bin", moduleBytes(64)}, {"sce_sys/icon0.png", "ICON0"}};
    writeArchive("GAME.zip", entriesOf(game));
    h.convert();
    EXPECT_EQ(h.saveTree(), render({{"GAME/GAME/eboot.bin", moduleBytes(64)},
                                    {"GAME/GAME/sce_sys/icon0.png", "ICON0"},
                                    {"GAME/ICON0.png", "ICON0"}}));
    EXPECT_TRUE(h.recordLines().empty());
    EXPECT_EQ(h.finalMessage(), "1 个vpk处理完成");
}

// Only a converted archive is moved aside: these stay for the user to see.
TEST_P(ArchiveConversionTest, ArchivesWithoutAGameStayAndAreNotCounted) {
    const std::string dlc = writeArchive("DLC.zip", {{"addcont/PCSE00000/x.bin", "X"}});
    const std::string bad = h.dir.write("src/BAD.rar", "not an archive at all");
    const std::string dlcBytes = readFile(dlc);
    h.view.opt.moveOut = true;
    h.convert();
    EXPECT_EQ(h.saveTree(), std::vector<std::string>{});
    EXPECT_EQ(readFile(dlc), dlcBytes);
    EXPECT_EQ(readFile(bad), "not an archive at all");
    EXPECT_FALSE(fs::exists(h.src + "完成转换vpk文件夹"));
    EXPECT_EQ(h.finalMessage(), "0 个vpk处理完成");
    ASSERT_EQ(h.view.problems.size(), 2u);
    std::map<std::string, std::string> steps;
    for (const auto& p : h.view.problems) {
        EXPECT_FALSE(p.reason.empty()) << p.file;
        steps[fs::fileName(p.file)] = p.step;
        if (fs::fileName(p.file) == "DLC.zip") {
            EXPECT_EQ(p.reason, "压缩包中没有 EBOOT.BIN");
        }
        if (fs::fileName(p.file) == "BAD.rar" && GetParam() == Engine::Libarchive) {
            EXPECT_EQ(p.reason.rfind("无法打开压缩包", 0), 0u) << p.reason;
        }
    }
    EXPECT_EQ(steps,
              (std::map<std::string, std::string>{{"BAD.rar", "解压"}, {"DLC.zip", "查找游戏"}}));
    EXPECT_EQ(h.view.statuses.back(), "");
}

TEST_P(ArchiveConversionTest, DoneNamesKeepTheArchiveKind) {
    h.view.opt.moveOut = true;
    for (int run = 0; run < 3; ++run) {
        writeArchive("Game.zip", entriesOf(gameFiles()));
        h.convert();
    }
    EXPECT_EQ(listTree(h.src + "完成转换vpk文件夹").size(), 3u);
    for (const char* name : {"GAME.ZIP", "GAME.ZIP_0.ZIP", "GAME.ZIP_1.ZIP"})
        EXPECT_TRUE(fs::isFile(h.src + "完成转换vpk文件夹/" + name)) << name;
}

TEST_P(ArchiveConversionTest, ProbeOfOneArchiveNeverDecidesTheNext) {
    const std::string top = writeArchive("A.zip", entriesOf(gameFiles()));
    const std::string nested = writeArchive("B.zip", entriesOf(gameFiles(), "WRAP/"));
    convertFile(top);
    convertFile(nested);
    EXPECT_TRUE(fs::isFile(h.save + "/A/icon0.png"));
    EXPECT_TRUE(fs::isFile(h.save + "/B/ICON0.png"));
    const auto names = fs::listNames(h.save + "/B");  // by name: Windows ignores case
    EXPECT_EQ(std::count(names.begin(), names.end(), "icon0.png"), 0);
    EXPECT_TRUE(fs::isFile(h.save + "/B/B/eboot.bin"));
}

// A save root that does not exist is named before the batch: No starts
// nothing, Yes makes it and converts.
TEST_P(ArchiveConversionTest, MissingSaveRootIsOfferedAndMadeOnYes) {
    writeArchive("GAME.zip", entriesOf(gameFiles()));
    const std::string root = h.dir / "new/root";
    h.view.opt.saveRoot = root;
    h.dialogs.setNextAnswer(false);
    h.convert();
    ASSERT_EQ(h.dialogs.shown.size(), 1u);
    EXPECT_EQ(h.dialogs.shown[0].kind, "yesno");
    EXPECT_EQ(h.dialogs.shown[0].text,
              "psp存档目录 " + platform::displayPath(root) + " 不存在。\n要创建它并开始转换吗？");
    EXPECT_FALSE(fs::exists(h.dir / "new"));
    EXPECT_TRUE(h.view.statuses.empty());

    h.dialogs.shown.clear();
    h.dialogs.setNextAnswer(true);
    h.convert();
    EXPECT_TRUE(fs::isFile(root + "/GAME/GAME/eboot.bin"));
    EXPECT_EQ(h.finalMessage(), "1 个vpk处理完成");
}

TEST_P(ArchiveConversionTest, EmptyParamIsCountedWithoutRecord) {
    Files game = gameFiles();
    game["sce_sys/param.sfo"] = "";
    writeArchive("GAME.zip", entriesOf(game));
    h.view.opt.titleIdNames = true;
    h.convert();
    EXPECT_TRUE(fs::isFile(h.save + "/GAME/GAME/eboot.bin"));
    EXPECT_TRUE(h.recordLines().empty());
    EXPECT_EQ(h.finalMessage(), "1 个vpk处理完成");
}

TEST_P(ArchiveConversionTest, TheLastGameInWalkOrderWins) {
    // Below a folder whose files hold an EBOOT.BIN, nothing more is looked at.
    h.dir.write("tree/a/XEBOOT.BIN", "");
    h.dir.write("tree/a/inner/eboot.bin", "");
    h.dir.write("tree/b/c/eboot.bin", "");
    h.dir.write("tree/readme.txt", "");
    h.dir.write("tree/z/readme.txt", "");  // no game: changes nothing
    // Whichever folder the listing gives last with a game wins; a/inner is
    // never chosen.
    std::string last;
    for (const auto& folder : fs::listFolders(h.dir / "tree")) {
        if (fs::fileName(folder) == "a") last = h.dir / "tree/a";
        if (fs::fileName(folder) == "b") last = h.dir / "tree/b/c";
    }
    EXPECT_EQ(fils12351(h.dir / "tree"), last);
    EXPECT_EQ(fils12351(h.dir / "tree/b"), h.dir / "tree/b/c");
    h.dir.mkdir("nothing/inner");
    EXPECT_EQ(fils12351(h.dir / "nothing"), "");
}

// RAR archives: libarchive reads them; Debian's 7zz has no RAR support.
TEST_P(ArchiveConversionTest, RarArchivesInBothLayouts) {
    if (GetParam() == Engine::SevenZip) GTEST_SKIP() << "7zz of Debian reads no RAR";
    const Files game = gameFiles();
    std::vector<RarEntry> top, nested;
    for (const auto& [p, b] : game) {
        top.push_back({p, b});
        nested.push_back({"WRAP/PCSE00000/" + p, b});
    }
    nested.push_back({"WRAP/readme.txt", "x"});
    h.dir.write("src/TOP.rar", makeRar5(top));
    h.dir.write("src/NESTED.RAR", makeRar4(nested));
    h.convert();
    EXPECT_EQ(h.finalMessage(), "2 个vpk处理完成");
    EXPECT_EQ(treeOf(h.save + "/TOP/TOP"), render(game));
    EXPECT_EQ(treeOf(h.save + "/NESTED/NESTED"), render(game));
    EXPECT_TRUE(fs::isFile(h.save + "/TOP/icon0.png"));
    EXPECT_TRUE(fs::isFile(h.save + "/NESTED/ICON0.png"));
    EXPECT_EQ(h.recordLines(), std::vector<std::string>(2, "PCSE00000 = Some Game"));
}

// The probe finds the top-level param.sfo whatever its case (libarchive;
// the 7-Zip command line matches names as the file system does).
// The probe finds the top-level param.sfo whatever its case, with either
// engine (7-Zip is told to match names without case).
TEST_P(ArchiveConversionTest, ProbeIgnoresCase) {
    writeArchive("GAME.zip", {{"SCE_SYS/PARAM.SFO", appSfo("PCSE00000", "Some Game")},
                              {"SCE_SYS/ICON0.PNG", "ICON0"},
                              {"EBOOT.BIN", moduleBytes(64)}});
    h.convert();
    EXPECT_TRUE(fs::isFile(h.save + "/GAME/icon0.png"));  // the top layout's name
    EXPECT_EQ(h.recordLines(), std::vector<std::string>{"PCSE00000 = Some Game"});
}

INSTANTIATE_TEST_SUITE_P(Engines, ArchiveConversionTest, ::testing::ValuesIn(test::kEngines),
                         test::engineTestName);

}  // namespace
}  // namespace kestrow::convert::test
