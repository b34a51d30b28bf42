// Whole conversions of VPK files through the batch, on both archive engines:
// every option alone and all together, the names, the done folder, the
// module question, TITLE_ID names and the failures that end a file.
#include <sstream>

#include "convert/conversion_harness.h"
#include "convert/convert_cli.h"
#include "convert/install_list.h"
#include "convert/vpk_conversion.h"
#include "platform/console.h"
#include "platform/path_rules.h"
#include "platform/program_folder.h"
#include "services/cli_args.h"
#include "services/records.h"

namespace kestrow::convert::test {
namespace {

// The first half of a recorded question: h.questions() keeps the title, a "|" and then the text,
// so the tests join this constant with the report they expect.
const std::string kQuestionTitle = "发现敏感词是否删除vpk和解压文件？";

// The text expected in kvr4803170.txt once a link is renamed. The device path leaves out the
// extension, so databin/base.lnk is listed as "ux0:ptmp/pkg/databin/base", between a line break
// before and one after.
std::string installList(const std::string& device) {
    return "\r\n" + std::string(kInstallKey) + "\"" + device + "\"\r\n";
}

// Each test body runs once per archive engine with a fresh harness. Tests that convert several
// times call h.reset() in between, because otherwise the folders of the earlier conversion would
// be part of the next result.
class VpkConversionTest : public ::testing::TestWithParam<Engine> {
protected:
    ConversionHarness h;
    void SetUp() override {
        // A skip raised in SetUp also keeps the test body from running, so an engine that cannot
        // be set up is reported as skipped and not as failed.
        if (!h.setUp(GetParam())) GTEST_SKIP() << "no 7zz on this machine";
    }
    // Returns the package's full path, which tests keep to check later whether the package was
    // left, moved or deleted. The name may hold a subfolder, as in "sub/OTHER.vpk".
    std::string writeVpk(const std::string& name, const Files& files) {
        return h.writeArchive("src/" + name, entriesOf(files));
    }
    // What GAME.vpk of gameFiles() gives without options.
    static Files baseResult(const Files& game = gameFiles()) {
        // The game lands two levels deep, in item/item/, and three files of sce_sys are copied
        // next to the inner folder: sce_sys/icon0.png appears as GAME/GAME/sce_sys/icon0.png and
        // as GAME/icon0.png. The lookups use at(), which throws when the given game lacks one of
        // the three.
        Files out = withPrefix(game, "GAME/GAME/");
        out["GAME/icon0.png"] = game.at("sce_sys/icon0.png");
        out["GAME/param.sfo"] = game.at("sce_sys/param.sfo");
        out["GAME/pic0.png"] = game.at("sce_sys/pic0.png");
        return out;
    }
};

// Each row pairs one option with the difference it makes to baseResult(). The expected tree is
// built anew for each row, so the effect of one option cannot hide behind that of another.
TEST_P(VpkConversionTest, EveryOptionAloneGivesItsOwnChange) {
    const Files game = gameFiles();
    h.dir.write("app/游戏补丁/fix.zip", "");
    writeZip(h.app + "/游戏补丁/fix.zip",
             {{"eboot.bin", moduleBytes(100)}, {"patch/readme.txt", "P"}});

    // set turns the option on, and change edits the expected files. Its second argument takes
    // folders that end up empty, which a map of files cannot express.
    struct Case {
        std::string name;
        std::function<void(ConversionOptions&)> set;
        std::function<void(Files&, std::vector<std::string>&)> change;
    };
    // For options that must leave the save folder exactly as a conversion without options does.
    // What moveOut does to the source folder is checked separately at the end of the loop.
    const auto none = [](Files&, std::vector<std::string>&) {};
    const Case cases[] = {
        {"none", [](ConversionOptions&) {}, none},
        {"titleIdNames", [](ConversionOptions& o) { o.titleIdNames = true; },
         [](Files& f, std::vector<std::string>&) {
             // The inner prefix has to be moved first. Moving "GAME/" first would turn
             // GAME/GAME/eboot.bin into PCSE00000/GAME/eboot.bin, and the longer prefix would then
             // match nothing.
             f = moved(moved(f, "GAME/GAME/", "PCSE00000/PCSE00000/"), "GAME/", "PCSE00000/");
         }},
        {"smallInstaller", [](ConversionOptions& o) { o.smallInstaller = true; },
         [](Files& f, std::vector<std::string>& dirs) {
             // The link moves into the small installer, so its old folder stays behind empty, and
             // so does the working folder 1/databin. Both are listed because they hold no file.
             f.erase("GAME/GAME/databin/base.lnk");
             f["GAME/GAME/GAME.vpk"] = kZip;
             dirs = {"GAME/GAME/databin", "GAME/GAME/1/databin"};
         }},
        {"use7zG", [](ConversionOptions& o) { o.use7zG = true; }, none},
        {"hideToolWindow", [](ConversionOptions& o) { o.hideToolWindow = true; }, none},
        {"moveOut", [](ConversionOptions& o) { o.moveOut = true; }, none},
        {"renameLnk", [](ConversionOptions& o) { o.renameLnk = true; },
         [](Files& f, std::vector<std::string>&) {
             f.erase("GAME/GAME/databin/base.lnk");
             f["GAME/GAME/databin/base.lnk1"] = "LINK";
             f["GAME/GAME/kvr4803170.txt"] = installList("ux0:ptmp/pkg/databin/base");
         }},
        {"background", [](ConversionOptions& o) { o.background = true; }, none},
        {"archives", [](ConversionOptions& o) { o.archives = true; }, none},
        {"zipDlc", [](ConversionOptions& o) { o.zipDlc = true; },
         [](Files& f, std::vector<std::string>&) {
             // The prefix has no closing slash, so it catches addcont, addcont_plain and
             // addcont_mai in one pass. erase() already returns the next position, so the loop
             // must not advance again after it.
             for (auto it = f.begin(); it != f.end();)
                 it = it->first.rfind("GAME/GAME/addcont", 0) == 0 ? f.erase(it) : std::next(it);
             for (const char* z : {"addcont", "addcont_plain", "addcont_mai"})
                 f[std::string("GAME/GAME/") + z + ".zip"] = kZip;
         }},
        {"scanModules", [](ConversionOptions& o) { o.scanModules = true; }, none},
        {"patch", [](ConversionOptions& o) { o.patch = "fix.zip"; },
         [](Files& f, std::vector<std::string>&) {
             // The patch is laid over the converted game: its 100-byte module replaces the
             // 4096-byte one of the package, and a file the package did not have is added.
             f["GAME/GAME/eboot.bin"] = moduleBytes(100);
             f["GAME/GAME/patch/readme.txt"] = "P";
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        h.reset();
        const std::string vpk = writeVpk("GAME.vpk", game);
        // Fresh options drop whatever the previous row switched on. That clears the two folders as
        // well, so both must be set again before converting.
        h.view.opt = ConversionOptions{};
        h.view.opt.saveRoot = h.save;
        h.view.opt.sourceFolder = h.src;
        c.set(h.view.opt);
        h.convert();

        Files expected = baseResult(game);
        std::vector<std::string> dirs;
        c.change(expected, dirs);
        // A ZIP appears in the tree just as kZip, without its contents. That is why the rows that
        // create archives look into them with zipFiles() further down.
        EXPECT_EQ(h.saveTree(), render(expected, dirs));
        EXPECT_EQ(h.finalMessage(), "1 个vpk处理完成");
        EXPECT_EQ(h.recordLines(), std::vector<std::string>{"PCSE00000 = Some Game"});
        EXPECT_TRUE(h.questions().empty());
        // A finished file reports its start and its end, and the empty text clears the status when
        // the batch is over. A file that fails has no end status, which the failure tests rely on.
        EXPECT_EQ(h.view.statuses,
                  (std::vector<std::string>{"GAME.VPK处理中", "GAME.VPK处理结束", ""}));
        EXPECT_TRUE(h.view.problems.empty());
        if (c.name == "moveOut") {
            // The package must be gone from the source folder and be the sole entry of the done
            // folder, under its upper-cased name: GAME.vpk arrives as GAME.VPK. The size is read
            // from the moved file itself, so this checks the name and not the content.
            EXPECT_FALSE(fs::exists(vpk));
            EXPECT_EQ(listTree(h.src + "完成转换vpk文件夹"),
                      std::vector<std::string>{
                          "GAME.VPK " +
                          std::to_string(
                              test::readFile(h.src + "完成转换vpk文件夹/GAME.VPK").size())});
        } else {
            EXPECT_TRUE(fs::isFile(vpk));
        }
        if (c.name == "smallInstaller") {
            // Each entry is a path and its size, so "databin/base.lnk 4" is the four bytes of
            // "LINK". The DLC folders of the game are not packed into the installer.
            EXPECT_EQ(zipFiles(h.save + "/GAME/GAME/GAME.vpk"),
                      (std::vector<std::string>{
                          "databin/base.lnk 4", "eboot.bin 4096", "sce_sys/icon0.png 5",
                          "sce_sys/livearea/contents/bg.png 2",
                          "sce_sys/param.sfo " + std::to_string(game.at("sce_sys/param.sfo").size()),
                          "sce_sys/pic0.png 5"}));
        }
        if (c.name == "zipDlc") {
            // Entries keep the DLC folder's own name as their first part, so the archive unpacks
            // back into the place the folder was taken from.
            EXPECT_EQ(zipFiles(h.save + "/GAME/GAME/addcont.zip"),
                      std::vector<std::string>{"addcont/PCSE00000/ADD1/data.bin 8"});
            EXPECT_EQ(zipFiles(h.save + "/GAME/GAME/addcont_mai.zip"),
                      std::vector<std::string>{"addcont_mai/b.bin 3"});
        }
    }
}

// Checks the order of the steps, which single options cannot show: several of them touch the same
// files, and the result depends on which one runs first.
TEST_P(VpkConversionTest, EveryOptionTogether) {
    const Files game = gameFiles();
    writeZip(h.app + "/游戏补丁/fix.zip",
             {{"eboot.bin", moduleBytes(100)}, {"patch/readme.txt", "P"}});
    const std::string vpk = writeVpk("GAME.vpk", game);
    auto& o = h.view.opt;
    // With scanModules and background both on, a module hit would delete the game without asking.
    // gameFiles() has no hit by default, so the conversion goes through to the end.
    o.titleIdNames = o.smallInstaller = o.use7zG = o.hideToolWindow = o.moveOut = o.renameLnk =
        o.background = o.archives = o.zipDlc = o.scanModules = true;
    o.patch = "fix.zip";
    h.convert();

    // The link was renamed before the small installer looked for it, so the
    // package holds only sce_sys and eboot.bin and no folder "1" is made.
    Files expected = withPrefix(game, "PCSE00000/PCSE00000/");
    for (auto it = expected.begin(); it != expected.end();)
        it = it->first.find("/addcont") != std::string::npos ? expected.erase(it) : std::next(it);
    for (const char* z : {"addcont", "addcont_plain", "addcont_mai"})
        expected[std::string("PCSE00000/PCSE00000/") + z + ".zip"] = kZip;
    expected.erase("PCSE00000/PCSE00000/databin/base.lnk");
    expected["PCSE00000/PCSE00000/databin/base.lnk1"] = "LINK";
    expected["PCSE00000/PCSE00000/kvr4803170.txt"] = installList("ux0:ptmp/pkg/databin/base");
    // The folders take the TITLE_ID, but the small installer keeps the item's name, GAME.vpk. The
    // test with real packages uses this to find the folder that belongs to a package.
    expected["PCSE00000/PCSE00000/GAME.vpk"] = kZip;
    expected["PCSE00000/PCSE00000/eboot.bin"] = moduleBytes(100);
    expected["PCSE00000/PCSE00000/patch/readme.txt"] = "P";
    expected["PCSE00000/icon0.png"] = "ICON0";
    expected["PCSE00000/param.sfo"] = game.at("sce_sys/param.sfo");
    expected["PCSE00000/pic0.png"] = "PIC-0";
    EXPECT_EQ(h.saveTree(), render(expected));
    // The installer holds the 4096-byte eboot.bin while the folder has the patch's 100-byte one,
    // so the installer is packed before the patch is laid over the game.
    EXPECT_EQ(zipFiles(h.save + "/PCSE00000/PCSE00000/GAME.vpk"),
              (std::vector<std::string>{"eboot.bin 4096", "sce_sys/icon0.png 5",
                                        "sce_sys/livearea/contents/bg.png 2",
                                        "sce_sys/param.sfo " +
                                            std::to_string(game.at("sce_sys/param.sfo").size()),
                                        "sce_sys/pic0.png 5"}));
    EXPECT_FALSE(fs::exists(vpk));
    EXPECT_TRUE(fs::isFile(h.src + "完成转换vpk文件夹/GAME.VPK"));
    EXPECT_EQ(h.recordLines(), std::vector<std::string>{"PCSE00000 = Some Game"});
    EXPECT_EQ(h.finalMessage(), "1 个vpk处理完成");
    EXPECT_TRUE(h.view.problems.empty());
}

TEST_P(VpkConversionTest, ItemNamesComeFromTheUpperCasedFileName) {
    // A name without a dot still counts as a package and keeps its letters, a repeated .VPK ending
    // is taken off completely, and spaces left in front of the ending go too: "Game  .vpk" becomes
    // GAME.
    const std::pair<const char*, const char*> cases[] = {
        {"ABCVPK", "ABCVPK"}, {"Game  .vpk", "GAME"},       {"A.VPK.VPK", "A"}, {"x.vpk", "X"},
        {"café.vpk", "CAFÉ"}, {"ｇａｍｅ.vpk", "ＧＡＭＥ"},  // Unicode case mapping
    };
    Files expected;
    int n = 0;
    for (const auto& [file, item] : cases) {
        // The counter gives the packages PCSE00000 to PCSE00005, so no two of them share a
        // TITLE_ID.
        Files game = gameFiles("PCSE0000" + std::to_string(n++));
        writeVpk(file, game);
        const std::string i = item;
        // The results of the six packages are gathered in one map because they share a save root.
        // Their item names differ, so no path overwrites another.
        for (const auto& [p, b] :
             moved(moved(baseResult(game), "GAME/GAME/", i + "/" + i + "/"), "GAME/", i + "/"))
            expected[p] = b;
    }
    // An item name of nothing would make the save root the package folder.
    writeVpk("sub/  .vpk", gameFiles());
    h.convert();

    EXPECT_EQ(h.saveTree(), render(expected));
    // The total counts the package with the blank name as well, six plus one. It is refused later,
    // so the final message says 6 and the problem list has that one file.
    EXPECT_EQ(h.view.counts.front(), "0/7");
    EXPECT_EQ(h.finalMessage(), "6 个vpk处理完成");
    ASSERT_EQ(h.view.problems.size(), 1u);
    EXPECT_EQ(h.view.problems[0].file, h.src + "/sub/  .vpk");
    for (const char* status : {"GAME  .VPK处理结束", "CAFÉ.VPK处理中", "ＧＡＭＥ.VPK处理结束"})
        EXPECT_NE(std::find(h.view.statuses.begin(), h.view.statuses.end(), status),
                  h.view.statuses.end())
            << status;
}

// The save folder is deliberately kept between the runs. The package has to be written again each
// time because moveOut took the last one away; the done names then run GAME.VPK, GAME.VPK_0.vpk,
// GAME.VPK_1.vpk.
TEST_P(VpkConversionTest, ConvertingAgainExtractsOverAndNumbersTheDoneNames) {
    h.view.opt.moveOut = true;
    h.view.opt.zipDlc = true;
    h.view.opt.smallInstaller = true;  // its folder "1" is there from the first run on
    for (int run = 0; run < 3; ++run) {
        writeVpk("GAME.vpk", gameFiles());
        h.convert();
    }
    EXPECT_EQ(listTree(h.src + "完成转换vpk文件夹").size(), 3u);
    for (const char* name : {"GAME.VPK", "GAME.VPK_0.vpk", "GAME.VPK_1.vpk"})
        EXPECT_TRUE(fs::isFile(h.src + "完成转换vpk文件夹/" + name)) << name;
    // The DLC is packed into the existing ZIP again: the same entries.
    EXPECT_EQ(zipFiles(h.save + "/GAME/GAME/addcont.zip"),
              std::vector<std::string>{"addcont/PCSE00000/ADD1/data.bin 8"});
    EXPECT_EQ(zipFiles(h.save + "/GAME/GAME/GAME.vpk").front(), "databin/base.lnk 4");
    // The record gains a line with each run, three in all, while the deduplicated record keeps a
    // single one.
    EXPECT_EQ(h.recordLines(), std::vector<std::string>(3, "PCSE00000 = Some Game"));
    EXPECT_EQ(test::readFile(h.app + platform::kConversionRecordDeduped),
              "PCSE00000 = Some Game\r\n");
}

TEST_P(VpkConversionTest, TitleIdNames) {
    h.view.opt.titleIdNames = true;
    // Already named after its TITLE_ID: nothing is renamed.
    writeVpk("PCSE00000.vpk", gameFiles());
    h.convert();
    EXPECT_EQ(h.saveTree(), render(moved(moved(baseResult(), "GAME/GAME/", "PCSE00000/PCSE00000/"),
                                         "GAME/", "PCSE00000/")));

    // A package folder of that TITLE_ID from another file is replaced.
    h.reset();
    h.dir.write("save/PCSE00000/old.txt", "old");
    h.dir.write("save/PCSE00000/PCSE00000/old.txt", "old");
    writeVpk("GAME.vpk", gameFiles());
    h.convert();
    EXPECT_EQ(h.saveTree(), render(moved(moved(baseResult(), "GAME/GAME/", "PCSE00000/PCSE00000/"),
                                         "GAME/", "PCSE00000/")));

    // A TITLE_ID that is no plain name keeps the item's name; the record is written.
    for (const std::string id : {"../X",
                                 "PCSE\x01"
                                 "0000"}) {
        h.reset();
        writeVpk("GAME.vpk", gameFiles(id));
        h.convert();
        EXPECT_TRUE(fs::isFile(h.save + "/GAME/GAME/eboot.bin")) << id;
        EXPECT_EQ(fs::listNames(h.save), std::vector<std::string>{"GAME"}) << id;
        EXPECT_EQ(h.recordLines(),
                  std::vector<std::string>{records::lineValue(id) + " = Some Game"});
        EXPECT_EQ(h.finalMessage(), "1 个vpk处理完成");
    }
}

// A package replaced while it is converted (before its extraction, or
// while the module question waits) is not what the batch took: the
// conversion ends with its reason, the folder it made goes, the package
// (the replacement) stays where it is and is not counted; the report does
// not give the replacement's size or hash as the converted package's.
TEST_P(VpkConversionTest, APackageReplacedDuringItsConversionIsNotTakenForIt) {
    const Files hit = gameFiles("PCSE00000", moduleBytes(4096, {{256, kNidBytes[0]}}));
    Files other = gameFiles("PCSE00001");
    other["eboot.bin"] = moduleBytes(2048);
    struct Case {
        const char* name;
        bool atQuestion;  // replaced while the module question waits, else as it starts
    };
    for (const Case c : {Case{"as it starts", false}, Case{"at the module question", true}}) {
        SCOPED_TRACE(c.name);
#ifdef _WIN32
        // The conversion holds the package open from its space check to its
        // extraction (the in-process engine also for the steps that pack
        // from it), and Windows replaces no open file: there it cannot be
        // replaced meanwhile.
        if (!c.atQuestion || GetParam() == Engine::Libarchive) continue;
#endif
        h.reset();
        const std::string vpk = writeVpk("GAME.vpk", hit);
        const std::string replacement = h.dir / "replacement.vpk";
        writeZip(replacement, entriesOf(other));
        const std::string replaced = readFile(replacement);
        auto replace = [&] {
            if (fs::exists(replacement)) {
                ASSERT_TRUE(fs::rename(replacement, vpk));
            }
        };
        h.view.onStatus = [&](const std::string& s) {
            if (!c.atQuestion && s == "GAME.VPK处理中") replace();
        };
        h.dialogs.onShow = [&](const test::Shown&) {
            if (c.atQuestion) replace();
        };
        h.dialogs.setNextAnswer(false);
        h.view.opt.scanModules = h.view.opt.moveOut = true;
        h.convert();
        EXPECT_EQ(h.finalMessage(), "0 个vpk处理完成");
        ASSERT_EQ(h.view.problems.size(), 1u);
        EXPECT_EQ(h.view.problems[0].step, kReplacedStep);
        EXPECT_EQ(h.view.problems[0].reason, "转换期间文件被替换，未完成的文件夹已删除");
        EXPECT_TRUE(h.saveTree().empty());
        EXPECT_EQ(readFile(vpk), replaced);
        EXPECT_FALSE(fs::exists(h.src + "完成转换vpk文件夹"));
        const auto rows = reportRows(h.driver->outcomes(), h.driver->problems());
        ASSERT_EQ(rows.size(), 1u);
        EXPECT_EQ(rows[0].outcome, "未完成");
        h.view.onStatus = nullptr;
        h.dialogs.onShow = nullptr;
    }

    // Replaced in the done folder after its conversion: the report does not
    // hash the replacement as the converted package.
    h.reset();
    h.view.opt.moveOut = true;
    writeVpk("GAME.vpk", gameFiles());
    h.convert();
    EXPECT_EQ(h.finalMessage(), "1 个vpk处理完成");
    const std::string done = h.driver->outcomes().at(0).movedTo;
    ASSERT_TRUE(fs::isFile(done));
    writeZip(h.dir / "later.vpk", entriesOf(other));
    ASSERT_TRUE(fs::rename(h.dir / "later.vpk", done));
    const auto rows = reportRows(h.driver->outcomes(), h.driver->problems());
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].outcome, "已转换，但文件之后被替换");
    EXPECT_EQ(rows[0].sha256, "");
    EXPECT_EQ(rows[0].size, "");
}

// Without the install-list template a renamed link would have no list: the
// step fails with its reason, no link is renamed and no list written, and
// the package, whose conversion did not all go through, stays in place.
TEST_P(VpkConversionTest, RenamingLinksWithoutTheTemplateRenamesNothing) {
    ASSERT_TRUE(fs::removeFile(h.app + platform::kInstallListTemplate));
    const std::string vpk = writeVpk("GAME.vpk", gameFiles());
    h.view.opt.renameLnk = h.view.opt.moveOut = true;
    h.convert();
    EXPECT_EQ(h.saveTree(), render(baseResult()));
    ASSERT_EQ(h.view.problems.size(), 2u);
    EXPECT_EQ(h.view.problems[0].step, kRenameLinksStep);
    EXPECT_EQ(h.view.problems[0].reason,
              "找不到安装列表模板 " +
                  platform::displayPath(h.app + platform::kInstallListTemplate) +
                  "，未重命名lnk文件");
    EXPECT_EQ(h.view.problems[1].step, kMoveOutStep);
    EXPECT_TRUE(fs::isFile(vpk));

    // A game without links needs no template.
    h.reset();
    Files plain = gameFiles();
    plain.erase("databin/base.lnk");
    writeVpk("GAME.vpk", plain);
    h.convert();
    EXPECT_TRUE(h.view.problems.empty());
}

// A line break or other control character in a value would end the record
// line early and forge another: each becomes a space, and the problem list
// says the line was changed (the game is converted all the same).
TEST_P(VpkConversionTest, ARecordLineHoldsNoLineBreakOfTheTitle) {
    Files game = gameFiles();
    game["sce_sys/param.sfo"] = appSfo("PCSE00000", "Evil\r\nPCSE99999 = Forged\tline");
    writeVpk("GAME.vpk", game);
    h.convert();
    EXPECT_EQ(h.recordLines(),
              std::vector<std::string>{"PCSE00000 = Evil PCSE99999 = Forged line"});
    EXPECT_EQ(h.finalMessage(), "1 个vpk处理完成");
    ASSERT_EQ(h.view.problems.size(), 1u);
    EXPECT_EQ(h.view.problems[0].step, kRecordStep);
    EXPECT_EQ(h.view.problems[0].reason,
              "TITLE_ID 或 TITLE 含换行或控制字符，记录中已改为空格：PCSE00000 = Evil PCSE99999 = "
              "Forged line");
    EXPECT_TRUE(h.view.problems[0].note);
}

// Two games of one batch with one TITLE_ID: the first converted takes the
// TITLE_ID's folders, the second keeps its item name and the clash is listed
// with both names. A game the handheld would refuse is converted (and moved
// out) all the same, with the reason listed as a note beside it.
TEST_P(VpkConversionTest, TitleIdClashesAndInstallRulesAreListedNotSilent) {
    h.view.opt.titleIdNames = h.view.opt.moveOut = true;
    writeVpk("A.vpk", gameFiles());
    Files other = gameFiles();
    other["eboot.bin"] = moduleBytes(1024);
    writeVpk("B.vpk", other);
    Files refused = gameFiles("PCSE00009");
    // APP_VER "1.0" breaks the NN.NN form. The separate TITLE_ID PCSE00009 keeps this package out
    // of the clash between A and B.
    refused["sce_sys/param.sfo"] = test::appSfo("PCSE00009", "Old Tool", {.appVer = "1.0"});
    writeVpk("C.vpk", refused);
    h.convert();
    EXPECT_EQ(h.finalMessage(), "3 个vpk处理完成");

    std::vector<FileProblem> clashes, notes;
    // The conditional yields one of the two vectors itself, not a copy, so push_back fills the
    // chosen list. Notes are advice about finished files; the other entries are steps that were
    // not completed.
    for (const auto& p : h.view.problems) (p.note ? notes : clashes).push_back(p);
    ASSERT_EQ(clashes.size(), 2u) << "the clash, then the package left in place";
    // The test does not assume which package is converted first. The one named in the clash is the
    // second: if that is B.vpk, then A.vpk holds the TITLE_ID's folders and B keeps its item name.
    const std::string second = fs::fileName(clashes[0].file);
    const std::string first = second == "A.vpk" ? "B.vpk" : "A.vpk";
    const std::string item = second == "A.vpk" ? "A" : "B";
    EXPECT_EQ(clashes[0].step, "重命名");
    EXPECT_EQ(clashes[0].reason, "与本批的 " + first +
                                     " 的 TITLE_ID 相同（PCSE00000），保留文件夹名 " + item +
                                     "；在掌机上两者会安装到同一位置");
    // Unlike a note, a clash keeps the package in the source folder, and this adds a second entry.
    // The file still counts as converted, so the final message says 3.
    EXPECT_EQ(clashes[1].step, "移出");
    EXPECT_TRUE(fs::isFile(h.save + "/PCSE00000/PCSE00000/eboot.bin"));
    EXPECT_TRUE(fs::isFile(h.save + "/" + item + "/" + item + "/eboot.bin"));

    ASSERT_EQ(notes.size(), 1u);
    EXPECT_EQ(notes[0].file, h.src + "/C.vpk");
    EXPECT_EQ(notes[0].step, "安装规则");
    EXPECT_EQ(notes[0].reason,
              "掌机可能拒绝安装：APP_VER 必须是 NN.NN 的形式：“1.0”（掌机报错 0x80101104）");
    EXPECT_TRUE(fs::isFile(h.save + "/PCSE00009/PCSE00009/eboot.bin"));
    EXPECT_FALSE(fs::exists(h.src + "/C.vpk"))
        << "a note does not keep the package from moving out";
    // The summary counts files and not entries: the clash and the move that did not happen belong
    // to one file, and the note is counted apart.
    EXPECT_EQ(problemSummary(h.view.problems, "未完成"),
              "1 个文件未完成；1 个已完成的文件需要留意");
}

TEST_P(VpkConversionTest, ModuleHitAsksAndNoKeepsEverything) {
    // Two patterns of the table, the first and the third, are put into one module to show that a
    // single question lists both.
    const Files game =
        gameFiles("PCSE00000", moduleBytes(4096, {{256, kNidBytes[0]}, {600, kNidBytes[2]}}));
    const std::string vpk = writeVpk("GAME.vpk", game);
    h.view.opt.scanModules = true;
    h.dialogs.setNextAnswer(false);
    h.convert();
    // The report names the module in brackets and then puts "、" in front of each label, the first
    // included. The question adds a line break at the end.
    const std::string report =
        "\r\n【" + h.save +
        "/GAME/GAME/eboot.bin】包含以下敏感词\r\n、nid 902147284、vshIoUmount: 901523116";
    EXPECT_EQ(h.questions(), std::vector<std::string>{kQuestionTitle + "|" + report + "\r\n"});
    EXPECT_EQ(h.saveTree(), render(baseResult(game)));
    EXPECT_TRUE(fs::isFile(vpk));
    EXPECT_EQ(h.finalMessage(), "1 个vpk处理完成");
}

// Answering yes deletes the package and its whole converted folder. The move-out then has no
// package to move, and this failed step is what ends the file uncounted; the next test deletes
// too, but without moveOut, and its file is counted.
TEST_P(VpkConversionTest, ModuleHitAnsweredYesDeletesAndMoveOutThenEndsTheFile) {
    const Files game = gameFiles("PCSE00000", moduleBytes(4096, {{256, kNidBytes[1]}}));
    const std::string vpk = writeVpk("GAME.vpk", game);
    h.view.opt.scanModules = true;
    h.view.opt.moveOut = true;
    h.dialogs.setNextAnswer(true);
    h.convert();
    EXPECT_EQ(h.questions().size(), 1u);
    EXPECT_FALSE(fs::exists(vpk));
    EXPECT_EQ(h.saveTree(), std::vector<std::string>{});
    EXPECT_TRUE(h.recordLines().empty());
    EXPECT_EQ(h.finalMessage(), "0 个vpk处理完成");
    EXPECT_EQ(h.view.statuses, (std::vector<std::string>{"GAME.VPK处理中", ""}));
    ASSERT_EQ(h.view.problems.size(), 2u);
    // The problems come in the order of the steps: the deletion by the module check first, then
    // the move that failed because of it.
    EXPECT_EQ(h.view.problems[0].step, "检查恶意程序");
    EXPECT_EQ(h.view.problems[1].step, "移出");
}

// Background mode takes the place of the answer yes. The patch step runs after the deletion and
// creates the game folder again, so the patch's file is all that is left in the save folder.
TEST_P(VpkConversionTest, ModuleHitInBackgroundDeletesAtOnceAndThePatchStillLands) {
    writeZip(h.app + "/游戏补丁/fix.zip", {{"patch/readme.txt", "P"}});
    const std::string vpk =
        writeVpk("GAME.vpk", gameFiles("PCSE00000", moduleBytes(64, {{2, kNidBytes[0]}})));
    h.view.opt.scanModules = true;
    h.view.opt.background = true;
    h.view.opt.patch = "fix.zip";
    h.convert();
    EXPECT_TRUE(h.questions().empty());
    EXPECT_FALSE(fs::exists(vpk));
    EXPECT_EQ(h.saveTree(), render({{"GAME/GAME/patch/readme.txt", "P"}}));
    EXPECT_TRUE(h.recordLines().empty());
    EXPECT_EQ(h.finalMessage(), "1 个vpk处理完成");
}

TEST_P(VpkConversionTest, RefusedStepsEndTheFileUncounted) {
    // The save root goes away as the file starts (a drive pulled out): the
    // package folder cannot be made; nothing is extracted.
    writeVpk("GAME.vpk", gameFiles());
    // The first status comes after the batch has begun and before the package folder is made, so
    // removing the root here hits exactly that step.
    h.view.onStatus = [&](const std::string&) { fs::removeTree(h.save); };
    h.convert();
    // Without this the hook would remove the save root again in the conversions below.
    h.view.onStatus = nullptr;
    EXPECT_FALSE(fs::exists(h.save));
    EXPECT_EQ(h.finalMessage(), "0 个vpk处理完成");
    EXPECT_EQ(h.view.statuses, (std::vector<std::string>{"GAME.VPK处理中", ""}));
    ASSERT_EQ(h.view.problems.size(), 1u);
    EXPECT_EQ(h.view.problems[0].step, "创建文件夹");

    // An empty param.sfo ends the file before its record.
    h.reset();
    h.view.opt.saveRoot = h.save;
    Files game = gameFiles();
    // The extracted files stay in place when param.sfo is empty, so the module is still found, but
    // the file is neither recorded nor counted.
    game["sce_sys/param.sfo"] = "";
    writeVpk("GAME.vpk", game);
    h.convert();
    EXPECT_TRUE(fs::isFile(h.save + "/GAME/GAME/eboot.bin"));
    EXPECT_TRUE(h.recordLines().empty());
    EXPECT_EQ(h.finalMessage(), "0 个vpk处理完成");

    // A param.sfo that yields no values: no record, but the file is counted.
    h.reset();
    game["sce_sys/param.sfo"] = std::string(64, 'x');
    writeVpk("GAME.vpk", game);
    // With no TITLE_ID to be had, this option must fall back to the item's name and not fail, so
    // the folder stays GAME.
    h.view.opt.titleIdNames = true;
    h.convert();
    EXPECT_TRUE(fs::isFile(h.save + "/GAME/GAME/eboot.bin"));
    EXPECT_TRUE(h.recordLines().empty());
    EXPECT_EQ(h.finalMessage(), "1 个vpk处理完成");
}

TEST_P(VpkConversionTest, StopEndsTheCurrentFile) {
    writeVpk("GAME.vpk", gameFiles());
    writeVpk("sub/OTHER.vpk", gameFiles());
    // The stop button, pressed as the first file starts.
    h.view.onStatus = [&](const std::string&) { h.driver->stop(); };
    h.convert();
    // Said as a stop; the file never started is listed as such.
    EXPECT_EQ(h.finalMessage(), "已停止：0 个vpk处理完成");
    EXPECT_EQ(h.view.statuses.back(), "已停止：已处理 0/2 个文件");
    EXPECT_EQ(h.view.counts.back(), "0/2");
    // A stopped batch must not show a full progress bar. The two problems are the file that was
    // cut short and the one that never started.
    EXPECT_LT(h.view.progress.back(), 1.0);
    ASSERT_EQ(h.view.problems.size(), 2u);
    EXPECT_EQ(h.view.problems[0].reason, "已停止，未完成的文件夹已删除");
    EXPECT_FALSE(fs::exists(h.save + "/GAME"));
    EXPECT_EQ(h.view.problems[1].file, h.src + "/sub/OTHER.vpk");
    EXPECT_EQ(h.view.problems[1].step, "未开始");
    EXPECT_FALSE(fs::exists(h.save + "/OTHER"));
}

TEST_P(VpkConversionTest, FixedNamesAreFoundWhateverTheirCase) {
    // There is no pic0.png here, so baseResult() would throw and the expected tree is built by
    // hand.
    Files game = {
        {"SCE_SYS/PARAM.SFO", appSfo("PCSE00000", "Some Game")},
        {"SCE_SYS/ICON0.PNG", "ICON0"},
        {"EBOOT.BIN", moduleBytes(64)},
        {"DataBin/Base.Lnk", "LINK"},
        {"AddCont/x.bin", "X"},
    };
    writeVpk("GAME.vpk", game);
    h.view.opt.zipDlc = h.view.opt.smallInstaller = true;
    h.convert();
    Files expected = withPrefix(game, "GAME/GAME/");
    // Map keys are case-sensitive, so these entries must be erased in the package's own spelling.
    expected.erase("GAME/GAME/AddCont/x.bin");
    expected.erase("GAME/GAME/DataBin/Base.Lnk");
    expected["GAME/GAME/addcont.zip"] = kZip;
    expected["GAME/GAME/GAME.vpk"] = kZip;
    expected["GAME/icon0.png"] = "ICON0";
    expected["GAME/param.sfo"] = game.at("SCE_SYS/PARAM.SFO");
    // The emptied folder keeps the package's spelling, DataBin, while the working folder made by
    // the conversion is always the fixed lower-case 1/databin.
    EXPECT_EQ(h.saveTree(), render(expected, {"GAME/GAME/DataBin", "GAME/GAME/1/databin"}));
    EXPECT_EQ(zipFiles(h.save + "/GAME/GAME/addcont.zip"),
              std::vector<std::string>{"AddCont/x.bin 1"});
    // Files of the package go in under their own spelling, but the link gets the fixed name
    // databin/base.lnk whatever it was called before.
    EXPECT_EQ(zipFiles(h.save + "/GAME/GAME/GAME.vpk"),
              (std::vector<std::string>{"EBOOT.BIN 64", "SCE_SYS/ICON0.PNG 5",
                                        "SCE_SYS/PARAM.SFO " +
                                            std::to_string(game.at("SCE_SYS/PARAM.SFO").size()),
                                        "databin/base.lnk 4"}));
    EXPECT_EQ(h.recordLines(), std::vector<std::string>{"PCSE00000 = Some Game"});
}

TEST_P(VpkConversionTest, RealPackagesWithEveryOption) {
    const std::string real = std::string(KESTROW_REALDATA) + "/vpk";
    if (!fs::isDir(real)) GTEST_SKIP() << "no real packages";
    std::vector<std::string> vpks;
    for (const auto& f : fs::listFiles(real))
        if (fs::kindOf(f) == "VPK") {
            // The conversion works on copies because moveOut moves packages and a module hit in
            // background mode deletes them; the real data must survive the test.
            fs::copyFile(f, h.src + "/" + fs::fileName(f));
            vpks.push_back(f);
        }
    auto& o = h.view.opt;
    o.titleIdNames = o.smallInstaller = o.moveOut = o.renameLnk = o.background = o.zipDlc =
        o.scanModules = true;
    h.convert();
    EXPECT_EQ(h.finalMessage(), std::to_string(vpks.size()) + " 个vpk处理完成");
    // Only the ten-character TITLE_ID breaks the handheld's rules: listed,
    // converted all the same.
    for (const auto& p : h.view.problems) {
        EXPECT_TRUE(p.note) << p.file << ": " << p.step << ": " << p.reason;
        EXPECT_EQ(fs::fileName(p.file), "2048-PSP.vpk") << p.reason;
        EXPECT_NE(p.reason.find("0xF0030000"), std::string::npos) << p.reason;
    }
    auto records = h.recordLines();
    ASSERT_EQ(records.size(), vpks.size());
    for (const auto& vpk : vpks) {
        // The game folder holds exactly what the package holds, plus the small installer.
        const std::string item =
            fs::upper(fs::fileName(vpk)).substr(0, fs::fileName(vpk).size() - 4);
        // Folders are named after TITLE_IDs, which the file name does not reveal. Each record line
        // gives an id, as "PCSE00000 = Some Game" gives PCSE00000, and the right folder is the one
        // whose installer bears this package's item name.
        std::string titleId;
        for (const auto& r : records) {
            // Find this package's line by the folder that holds its installer.
            auto id = r.substr(0, r.find(" = "));
            if (fs::isFile(h.save + "/" + id + "/" + id + "/" + item + ".vpk")) titleId = id;
        }
        ASSERT_FALSE(titleId.empty()) << vpk;
        // The comparison holds as long as no real package has an install link or DLC folders,
        // since smallInstaller, renameLnk and zipDlc would then change the set of files.
        std::vector<std::string> expected;
        for (const auto& e : zipFiles(vpk)) expected.push_back(e);
        expected.push_back(item + ".vpk zip");
        std::vector<std::string> actual;
        // Lines ending in a slash are folders. zipFiles() gives files alone, so folders are left
        // out before comparing.
        for (const auto& line : treeOf(h.save + "/" + titleId + "/" + titleId))
            if (line.back() != '/') actual.push_back(line);
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(actual, expected) << vpk;
    }
}

// The command line's convert runs the same batch; without a terminal the
// module question is answered No, with one the answer is read, and Enter
// takes the window's default, Yes.
TEST_P(VpkConversionTest, CommandLineAsksOnTheTerminalOnly) {
    // kept says whether the converted module is still there afterwards, that is, whether the
    // question was answered No.
    struct Case {
        bool interactive;
        std::string input;
        bool kept;
    };
    for (const Case& c : {Case{false, "", true}, Case{true, "y\n", false}, Case{true, "n\n", true},
                          Case{true, "\n", false}}) {
        h.reset();
        writeVpk("GAME.vpk", gameFiles("PCSE00000", moduleBytes(64, {{2, kNidBytes[0]}})));
        std::ostringstream out, err;
        std::istringstream in(c.input);
        platform::ConsoleDialogs dialogs(out, in, c.interactive);
        // A copy of the platform gets the console dialogs, so the harness keeps its own. The copy
        // points to the local dialogs object, which must outlive the command below.
        platform::Platform p = h.platform;
        p.dialogs = &dialogs;
        cli::Console console{h.app, p, out, err};
        // The command returns 0 even when the answer deletes the game: a deletion that was agreed
        // to is not an error, and the file counts as converted.
        EXPECT_EQ(runConvertCommand(console, {h.src, h.save, "--scan-modules"}), 0);
        EXPECT_EQ(fs::isFile(h.save + "/GAME/GAME/eboot.bin"), c.kept) << c.input;
        EXPECT_NE(out.str().find("1 个vpk处理完成"), std::string::npos) << out.str();
        // Without a terminal, neither the report nor the prompt may be printed, so both searches
        // must agree with the interactive flag.
        EXPECT_EQ(out.str().find("包含以下敏感词") != std::string::npos, c.interactive);
        EXPECT_EQ(out.str().find("[Y/n]") != std::string::npos, c.interactive);
    }
}

// The TEST_P bodies above run through this line alone: one set of tests for each engine in
// kEngines, named by engineTestName.
INSTANTIATE_TEST_SUITE_P(Engines, VpkConversionTest, ::testing::ValuesIn(test::kEngines),
                         test::engineTestName);

}  // namespace
}  // namespace kestrow::convert::test
