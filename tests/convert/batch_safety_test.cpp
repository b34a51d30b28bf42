// A batch never loses, misfiles or repeats a user's package: folders that
// hold the source, the done folder or packages stay; paths are normal before
// the done folder is named; only converted packages are moved aside; each
// run probes in a folder of its own; walks take linked folders once.
#include <filesystem>
#include <fstream>

#include "convert/conversion_harness.h"

namespace kestrow::convert::test {
namespace {

namespace stdfs = std::filesystem;

// A VPK of its own bytes: a game of that TITLE_ID with a file naming it.
std::string writeGame(const std::string& path, const std::string& titleId,
                      const std::string& eboot = moduleBytes(256)) {
    fs::makeDirs(fs::parentOf(path));
    Files game = gameFiles(titleId, eboot);
    game["who.txt"] = path;
    writeZip(path, entriesOf(game));
    return readFile(path);
}

// Every file below root whose bytes are exactly these, relative to root.
std::vector<std::string> placesOf(const std::string& root, const std::string& bytes) {
    std::vector<std::string> out;
    for (const auto& [path, content] : treeFiles(root))
        if (content == bytes) out.push_back(path);
    return out;
}

// "NAME.vpk|step" for every problem of the last batch.
std::set<std::string> problemSteps(const ConversionHarness& h) {
    std::set<std::string> out;
    for (const auto& p : h.view.problems) out.insert(fs::fileName(p.file) + "|" + p.step);
    return out;
}

// What the guard keeps: the source, what holds it, folders holding its
// packages, the done folder; a link is judged as itself.
TEST(SourceGuardTest, KeepsTheSourceItsPackagesAndItsDoneFolder) {
    TempDir dir;
    dir.write("S/sub/a.vpk", "A");
    dir.write("S/sub/deeper/b.zip", "B");
    dir.write("S/notes/readme.txt", "no package");
    dir.mkdir("save/OLD");
    SourceGuard guard;
    guard.protectSource(dir / "S");
    std::vector<std::pair<std::string, bool>> cases = {
        {"S", true},
        {"", true},  // the temporary folder holds S
        {"S/sub", true},
        {"S/sub/deeper", true},
        {"S/notes", false},
        {"save/OLD", false},
        {"S完成转换vpk文件夹", true},
    };
#ifdef _WIN32
    // Windows (no links made here): paths in any case and with either
    // separator name the same folders.
    cases.insert(cases.end(), {
                                  {"s/SUB", true},
                                  {"S\\sub\\Deeper", true},
                                  {"s完成转换VPK文件夹", true},
                                  {"S\\NOTES", false},
                              });
#else
    stdfs::create_directory_symlink(fs::toPath(dir / "S"), fs::toPath(dir / "save/link"));
    cases.insert(cases.end(), {
                                  {"save/link", false},     // removing the link leaves S alone
                                  {"save/link/sub", true},  // S/sub, reached through the link
                              });
#endif
    for (const auto& [rel, kept] : cases)
        EXPECT_EQ(guard.guards(rel.empty() ? dir.path() : dir / rel), kept) << rel;
    // A package that has left its folder no longer keeps it.
    fs::removeFile(dir / "S/sub/deeper/b.zip");
    EXPECT_FALSE(guard.guards(dir / "S/sub/deeper"));
    EXPECT_TRUE(guard.guards(dir / "S/sub"));
}

// A folder whose name begins as the source's, or as a folder that holds a
// package, is another folder: it is not kept.
TEST(SourceGuardTest, AFolderWhoseNameIsAPrefixIsAnotherFolder) {
    TempDir dir;
    dir.write("a/src/sub/a.vpk", "A");
    dir.mkdir("a/sr");
    dir.mkdir("a/src/su");
    SourceGuard guard;
    guard.protectSource(dir / "a/src");
    const std::pair<const char*, bool> cases[] = {
        {"a", true}, {"a/src", true}, {"a/src/sub", true}, {"a/sr", false}, {"a/src/su", false},
    };
    for (const auto& [rel, kept] : cases) EXPECT_EQ(guard.guards(dir / rel), kept) << rel;
}

class BatchSafetyTest : public ::testing::TestWithParam<Engine> {
protected:
    ConversionHarness h;
    void SetUp() override {
        if (!h.setUp(GetParam())) GTEST_SKIP() << "no 7zz on this machine";
    }
};

// Each package's bytes end exactly once, where the user expects them; the
// step that was held back is listed, the package keeps its item name.
TEST_P(BatchSafetyTest, NoStepRemovesOrRenamesAFolderTheBatchMustKeep) {
    struct Case {
        std::string name;
        // Writes the packages, sets the options; returns each package's bytes
        // by the place (below the temporary folder) it must end in, "" for a
        // package the user chose to delete.
        std::function<std::map<std::string, std::string>()> make;
        std::set<std::string> steps;
        std::string message;
        std::vector<std::string> converted;  // game folders there afterwards
        std::vector<std::string> removed{};  // folders gone afterwards
    };
    auto& o = h.view.opt;
    const Case cases[] = {
        {"the save root is the source, a TITLE_ID folder holds its packages",
         [&] {
             o.saveRoot = o.sourceFolder = h.src;
             o.titleIdNames = o.background = true;
             return std::map<std::string, std::string>{
                 {"src/PCSE00001/game.vpk", writeGame(h.src + "/PCSE00001/game.vpk", "PCSE00001")},
                 {"src/PCSE00001/other.vpk",
                  writeGame(h.src + "/PCSE00001/other.vpk", "PCSE00002")},
             };
         },
         {"game.vpk|重命名"},
         "2 个vpk处理完成",
         {"src/GAME/GAME", "src/PCSE00002/PCSE00002"}},
        {"a TITLE_ID names the done folder",
         [&] {
             o.sourceFolder = h.src + "/b.vpk";
             o.saveRoot = h.src;
             o.titleIdNames = o.moveOut = true;
             return std::map<std::string, std::string>{
                 {"src/完成转换vpk文件夹/A.VPK",
                  writeGame(h.src + "/完成转换vpk文件夹/A.VPK", "PCSE00001")},
                 {"src/b.vpk", writeGame(h.src + "/b.vpk", "完成转换vpk文件夹")},
             };
         },
         // The TITLE_ID breaks the handheld's rules as well: a note.
         {"b.vpk|安装规则", "b.vpk|重命名", "b.vpk|移出"},
         "1 个vpk处理完成",
         {"src/B/B"}},
        {"the package folder is the source folder",
         [&] {
             o.sourceFolder = h.src + "/S";
             o.saveRoot = h.src;
             o.titleIdNames = true;
             return std::map<std::string, std::string>{
                 {"src/S/S.vpk", writeGame(h.src + "/S/S.vpk", "PCSE00003")},
                 {"src/S/more/M.vpk", writeGame(h.src + "/S/more/M.vpk", "PCSE00004")},
             };
         },
         {"S.vpk|重命名"},
         "2 个vpk处理完成",
         {"src/S/S", "src/PCSE00004/PCSE00004"}},
        {"a scan hit's package folder holds another package",
         [&] {
             o.saveRoot = o.sourceFolder = h.src;
             o.scanModules = o.background = true;
             writeGame(h.src + "/GAME.vpk", "PCSE00005", moduleBytes(64, {{2, kNidBytes[0]}}));
             return std::map<std::string, std::string>{
                 {"src/GAME/keep.vpk", writeGame(h.src + "/GAME/keep.vpk", "PCSE00006")},
             };
         },
         {"GAME.vpk|检查恶意程序"},
         "2 个vpk处理完成",
         {"src/KEEP/KEEP"},
         {"src/GAME/GAME"}},  // the game the scan found goes, its package folder stays
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        h.reset();
        o = ConversionOptions{};
        const auto packages = c.make();
        h.convert();
        for (const auto& [place, bytes] : packages)
            EXPECT_EQ(placesOf(h.dir.path(), bytes), std::vector<std::string>{place});
        EXPECT_EQ(problemSteps(h), c.steps);
        for (const auto& p : h.view.problems) EXPECT_FALSE(p.reason.empty()) << p.step;
        EXPECT_EQ(h.finalMessage(), c.message);
        for (const auto& folder : c.converted)
            EXPECT_TRUE(fs::isFile(h.dir / folder + "/eboot.bin")) << folder;
        for (const auto& folder : c.removed) EXPECT_FALSE(fs::exists(h.dir / folder)) << folder;
    }
}

// "S/", "S/." and "S/sub/.." all name S: the done folder is S's sibling, and
// the walk never meets a moved package again.
TEST_P(BatchSafetyTest, SourcePathsAreNormalBeforeTheDoneFolderIsNamed) {
    for (const std::string tail : {"/", "/.", "//", "/sub/.."}) {
        SCOPED_TRACE(tail);
        h.reset();
        const std::string a = writeGame(h.src + "/A.vpk", "PCSE00001");
        const std::string b = writeGame(h.src + "/sub/B.vpk", "PCSE00002");
        h.view.opt = ConversionOptions{};
        h.view.opt.sourceFolder = h.src + tail;
        h.view.opt.saveRoot = h.save + "/";
        h.view.opt.moveOut = true;
        h.convert();
        EXPECT_EQ(placesOf(h.dir.path(), a),
                  std::vector<std::string>{"src完成转换vpk文件夹/A.VPK"});
        EXPECT_EQ(placesOf(h.dir.path(), b),
                  std::vector<std::string>{"src完成转换vpk文件夹/B.VPK"});
        EXPECT_EQ(h.view.counts.front(), "0/2");
        EXPECT_EQ(h.finalMessage(), "2 个vpk处理完成");
        EXPECT_EQ(h.recordLines(),
                  (std::vector<std::string>{"PCSE00001 = Some Game", "PCSE00002 = Some Game"}));
        EXPECT_TRUE(h.view.problems.empty());
        EXPECT_TRUE(fs::isFile(h.save + "/A/A/eboot.bin"));
        EXPECT_TRUE(fs::isFile(h.save + "/B/B/eboot.bin"));
    }
}

// Only a package whose conversion went through leaves for the done folder;
// the others stay where they were, each listed with the step that failed.
TEST_P(BatchSafetyTest, MovesAsideOnlyWhatWasConverted) {
    struct Case {
        std::string file;
        std::function<std::string(const std::string&)> make;  // returns its bytes
        bool moved;
        std::set<std::string> steps;
    };
    const Case cases[] = {
        {"GOOD.vpk", [](const std::string& p) { return writeGame(p, "PCSE00001"); }, true, {}},
        {"BROKEN.vpk",
         [](const std::string& p) {
             fs::makeDirs(fs::parentOf(p));
             std::ofstream(fs::toPath(p), std::ios::binary) << "no archive";
             return std::string("no archive");
         },
         false,
         {"解压"}},
        // The save folder cannot be written where this package goes: its
        // package folder's name is taken by a file.
        {"BLOCKED.vpk",
         [&](const std::string& p) {
             h.dir.write("save/BLOCKED", "in the way");
             return writeGame(p, "PCSE00002");
         },
         false,
         {"解压"}},
        {"TOP.zip",
         [&](const std::string& p) {
             h.dir.write("save/TOP", "in the way");
             return writeGame(p, "PCSE00003");
         },
         false,
         {"解压"}},
        {"NOGAME.zip",
         [&](const std::string& p) {
             writeZip(p, {{"readme.txt", "a patch, no game"}});
             return readFile(p);
         },
         false,
         {"查找游戏"}},
    };
    h.view.opt.moveOut = true;
    h.view.opt.archives = true;
    std::map<std::string, std::string> bytes;
    for (const auto& c : cases) bytes[c.file] = c.make(h.src + "/" + c.file);
    h.convert();

    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        const std::string place =
            c.moved ? "src完成转换vpk文件夹/" + fs::upper(c.file) : "src/" + c.file;
        EXPECT_EQ(placesOf(h.dir.path(), bytes[c.file]), std::vector<std::string>{place});
        std::set<std::string> steps;
        for (const auto& p : h.view.problems)
            if (fs::fileName(p.file) == c.file) steps.insert(p.step);
        EXPECT_EQ(steps, c.steps);
    }
    // Only the converted package counts: the others ended at their
    // extraction or found no game.
    EXPECT_EQ(h.finalMessage(), "1 个vpk处理完成");
}

// A run killed while it copied a finished package to another disk left its
// partial copy in the done folder: the next batch removes it and says so, and
// leaves the packages already there and files of other names alone.
TEST_P(BatchSafetyTest, RemovesPartialCopiesLeftInTheDoneFolder) {
    const std::string done = h.dir / "src完成转换vpk文件夹";
    const std::string finished = writeGame(done + "/OLD.VPK", "PCSE00002");
    h.dir.write("src完成转换vpk文件夹/.OLD.VPK.part-a1B2c3", "half a copy");
    h.dir.write("src完成转换vpk文件夹/.A.VPK.part-keep", "not our work name");
    h.dir.write("src完成转换vpk文件夹/notes.txt", "the user's");
    writeGame(h.src + "/A.vpk", "PCSE00001");
    h.view.opt.moveOut = true;
    h.convert();
    EXPECT_EQ(h.finalMessage(), "1 个vpk处理完成");
    EXPECT_FALSE(fs::exists(done + "/.OLD.VPK.part-a1B2c3"));
    EXPECT_EQ(readFile(done + "/OLD.VPK"), finished);
    EXPECT_TRUE(fs::isFile(done + "/.A.VPK.part-keep"));
    EXPECT_TRUE(fs::isFile(done + "/notes.txt"));
    EXPECT_TRUE(fs::isFile(done + "/A.VPK"));
    EXPECT_TRUE(problemSteps(h).count(".OLD.VPK.part-a1B2c3|移出"));
}

// Links to folders are walked, each real folder once, so a link loop neither
// traps the walk nor converts a package twice.
TEST_P(BatchSafetyTest, WalkTakesLinkedFoldersOnce) {
#ifdef _WIN32
    GTEST_SKIP() << "needs symbolic links, which MinGW's library cannot make on Windows";
#else
    const std::string a = writeGame(h.src + "/real/A.vpk", "PCSE00001");
    const std::string b = writeGame(h.dir / "elsewhere/B.vpk", "PCSE00002");
    stdfs::create_directory_symlink(fs::toPath(h.dir / "elsewhere"), fs::toPath(h.src + "/linked"));
    stdfs::create_directory_symlink(fs::toPath(h.src + "/real"), fs::toPath(h.src + "/again"));
    stdfs::create_directory_symlink(fs::toPath(h.src), fs::toPath(h.src + "/real/loop"));
    h.convert();
    EXPECT_EQ(h.view.counts.front(), "0/2");
    EXPECT_EQ(h.finalMessage(), "2 个vpk处理完成");
    EXPECT_EQ(h.recordLines().size(), 2u);
    EXPECT_TRUE(fs::isFile(h.save + "/A/A/eboot.bin"));
    EXPECT_TRUE(fs::isFile(h.save + "/B/B/eboot.bin"));
#endif
}

// Each batch probes archives in a folder of its own below the program folder
// and removes it at its end.
TEST_P(BatchSafetyTest, ProbeLeavesNothingInTheProgramFolder) {
    const auto before = listTree(h.app);
    h.view.opt.archives = true;
    writeZip(h.src + "/TOP.zip", entriesOf(gameFiles()));
    writeZip(h.src + "/NESTED.zip", entriesOf(gameFiles(), "WRAP/"));
    h.convert();
    EXPECT_EQ(h.finalMessage(), "2 个vpk处理完成");
    EXPECT_TRUE(fs::isFile(h.save + "/TOP/icon0.png"));
    EXPECT_TRUE(fs::isFile(h.save + "/NESTED/ICON0.png"));
    auto after = listTree(h.app);
    after.erase(std::remove_if(after.begin(), after.end(),
                               [](const std::string& l) {
                                   return l.find("转换记录.txt") != std::string::npos;
                               }),
                after.end());
    EXPECT_EQ(after, before);
}

INSTANTIATE_TEST_SUITE_P(Engines, BatchSafetyTest, ::testing::ValuesIn(test::kEngines),
                         test::engineTestName);

// Another run on the same program folder probes while this one waits for its
// probe: the other's param.sfo must not give this nested archive the top
// layout. (The 7-Zip engine waits live during the probe; the in-process
// engine's probe ends before any wait.)
TEST(BatchProbeTest, AnotherRunsProbeNeverDecidesThisLayout) {
    ConversionHarness h;
    if (!h.setUp(Engine::SevenZip)) GTEST_SKIP() << "no 7zz on this machine";
    h.view.opt.archives = true;
    writeZip(h.src + "/NESTED.zip", entriesOf(gameFiles("PCSE00001"), "WRAP/"));

    RecordingView other;
    other.opt.archives = true;
    other.opt.sourceFolder = h.dir.mkdir("other-src");
    other.opt.saveRoot = h.dir.mkdir("other-save");
    writeZip(other.opt.sourceFolder + "/TOP.zip", entriesOf(gameFiles("PCSE00002")));
    ConversionDriver otherDriver(h.app, h.platform, other);
    bool ran = false;
    h.pump.onWait = [&](int) {
        if (ran) return;
        ran = true;  // the first wait is this run's probe
        otherDriver.start();
    };
    h.convert();

    ASSERT_TRUE(ran);
    EXPECT_TRUE(fs::isFile(h.save + "/NESTED/NESTED/eboot.bin"));  // lifted
    EXPECT_FALSE(fs::exists(h.save + "/NESTED/NESTED/WRAP"));
    EXPECT_TRUE(fs::isFile(h.save + "/NESTED/ICON0.png"));
    EXPECT_TRUE(fs::isFile(other.opt.saveRoot + "/TOP/icon0.png"));
    EXPECT_EQ(h.dialogs.messages(),
              (std::vector<std::string>{"1 个vpk处理完成", "1 个vpk处理完成"}));
}

}  // namespace
}  // namespace kestrow::convert::test
