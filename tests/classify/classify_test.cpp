// The classification: start checks, the walk, where one VPK goes, the lookup
// table, the duplicate modes and the packages that cannot be classified.
#include <gtest/gtest.h>

#include <filesystem>

#include "classify/classify.h"
#include "fixtures/fake_platform.h"
#include "fixtures/json_file.h"
#include "fixtures/run_program.h"
#include "fixtures/sfo_builder.h"
#include "fixtures/temp_dir.h"
#include "fixtures/tree_listing.h"
#include "fixtures/vpk_builder.h"
#include "platform/program_folder.h"
#include "platform/text_codec.h"
#include "services/fs.h"
#include "services/sfo.h"
#include "services/text_file.h"

namespace kestrow::classify {
namespace {

class FakeView : public ClassificationView {
public:
    std::string classFolder, source, mode = kKeepDuplicates;
    bool lookup = false;
    std::vector<std::string> progress;
    std::function<void()> onProgress;  // acts "during" the batch

    std::string classificationFolder() override { return classFolder; }
    std::string vpkSource() override { return source; }
    std::string duplicateMode() override { return mode; }
    bool useLookupTable() override { return lookup; }
    void setProgress(const std::string& t) override {
        progress.push_back(t);
        if (onProgress) onProgress();
    }
};

class ClassifyTest : public ::testing::Test, protected test::FakePlatform {
protected:
    test::TempDir dir;
    std::string app = test::makeProgramFolder(dir / "app");
    FakeView view;
    ClassificationDriver driver{app, platform, view};
    std::string classRoot = dir.mkdir("classes");

    void SetUp() override {
        pump.sleep = false;
        view.classFolder = classRoot;
    }

    // A VPK holding an EBOOT.BIN and the given param.sfo (none when empty).
    std::string writeVpk(const std::string& rel, const std::string& sfo,
                         const std::string& eboot = "EBOOT") {
        std::string path = dir / rel;
        fs::makeDirs(fs::parentOf(path));
        test::ArchiveEntries entries{{"eboot.bin", eboot}};
        if (!sfo.empty()) entries.push_back({"sce_sys/param.sfo", sfo});
        test::writeZip(path, entries);
        return path;
    }

    std::string game(const std::string& category = "gd",
                     const std::string& contentId = "XY0001-ABCD12345_00-0000000000000000") {
        test::AppSfo a;
        a.category = category;
        a.contentId = contentId;
        return test::appSfo("ABCD12345", "Some Game", a);
    }

    void runOn(const std::string& source) {
        dialogs.shown.clear();
        view.progress.clear();
        view.source = source;
        driver.start();
    }
};

TEST_F(ClassifyTest, StartChecksComeInOrderAndStopTheStart) {
    struct Case {
        std::string classFolder, source, message;
    };
    std::string readme = dir.write("in/readme.txt", "x");
    std::string vpkDir = dir.mkdir("in");
    const Case cases[] = {
        {"", "", kNoClassFolder},
        {"", vpkDir, kNoClassFolder},
        {classRoot, "", kNoVpkFolder},
        {classRoot, readme, kNotVpk},
        {classRoot, dir / "nothing-here", "找不到 " + dir / "nothing-here"},
        // Two dropped folders run together name nothing either.
        {classRoot, vpkDir + vpkDir, "找不到 " + vpkDir + vpkDir},
    };
    for (const auto& c : cases) {
        view.classFolder = c.classFolder;
        runOn(c.source);
        std::vector<std::string> expected;
        if (!c.message.empty()) expected.push_back(c.message);
        EXPECT_EQ(dialogs.messages(), expected) << c.classFolder << " | " << c.source;
        EXPECT_TRUE(view.progress.empty());
    }
}

TEST_F(ClassifyTest, TargetFolderComesFromCategoryMarkerAndTitleId) {
    // An extra key sorted before CATEGORY puts "gp" + two zero bytes into the
    // file ahead of the real "gd" marker.
    test::AppSfo both;
    both.titleId = "ABCD12345";
    both.title = "T";
    both.contentId = "XY0001-ABCD12345_00-0000000000000000";
    both.extra = {{"AAA", "gp"}};
    std::string bothMarkers = test::appSfo(both);
    ASSERT_LT(sfo::toHex(bothMarkers).find("67700000"), sfo::toHex(bothMarkers).find("67640000"));

    struct Case {
        const char* what;
        std::string sfo;
        std::string folder;
    };
    const Case cases[] = {
        {"gd", game("gd"), "XY/ABCD12345"},
        {"gp", game("gp"), "XY/ABCD12345"},
        {"empty CONTENT_ID", game("gd", ""), "无法分类/ABCD12345"},
        {"no marker", game("ac"), "无法分类/ABCD12345"},
        {"gp before gd", bothMarkers, "XY/ABCD12345"},
        // Four hex digits can cut a character: the decoder keeps its bytes as %XX.
        {"prefix inside a character", game("gd", "中A0001"), "%E4%B8/ABCD12345"},
    };
    for (const auto& c : cases) {
        fs::removeTree(classRoot);
        fs::makeDir(classRoot);
        std::string vpk = writeVpk("in/Game.vpk", c.sfo);
        runOn(vpk);
        EXPECT_FALSE(fs::exists(vpk)) << c.what;
        EXPECT_TRUE(fs::isFile(classRoot + "/" + c.folder + "/GAME.VPK")) << c.what;
        EXPECT_EQ(view.progress,
                  (std::vector<std::string>{"GAME.VPK处理中", "GAME.VPK处理结束", ""}))
            << c.what;
        EXPECT_EQ(dialogs.messages(), std::vector<std::string>{"1 个vpk处理完成"}) << c.what;
    }
}

TEST_F(ClassifyTest, PrefixIsTakenCharacterWiseAfterTheFirstMarker) {
    struct Case {
        std::string hex, prefix;
    };
    const Case cases[] = {
        {"00676400005859AB", "5859"},
        {"0067700000585900", "5859"},
        {"6770000041416764000042420000", "4242"},  // gd wins wherever it stands
        {"A67640000B1C2D3", "B1C2"},               // a marker in mid-byte counts
        {"00676400005", "5"},                      // the text ends sooner
        {"6764000058676400006162", "58"},          // the next marker comes sooner
        {"0061630000585900", "0000"},              // no marker
        {"6764000000000000", "0000"},              // empty CONTENT_ID
    };
    for (const auto& c : cases) EXPECT_EQ(prefixHex(c.hex), c.prefix) << c.hex;
}

TEST_F(ClassifyTest, LookupTableNamesTheTitleFolder) {
    struct Case {
        std::string table;  // "" for no table file at all
        std::string folder;
    };
    const Case cases[] = {
        {"AAAA00001=Other\r\nABCD12345=Title: Part 1\r\n", "ABCD12345_Title  Part 1"},
        {"x ABCD12345= a/b\\c|d？e?f*g<h>i\"j \r\nnext", "ABCD12345_ a b c d e f g h i j "},
        {"ABCD12345=OneABCD12345=Two", "ABCD12345_One"},  // up to the next key
        {"ABCD12345=", "ABCD12345_"},                     // an empty name is a name
        {"AAAA00001=Other\r\n", "ABCD12345"},             // not in the table
        {"", "ABCD12345"},                                // no table at all
    };
    view.lookup = true;
    for (const auto& c : cases) {
        fs::removeFile(app + platform::kLookupTable);
        if (!c.table.empty()) textfile::writeText(app + platform::kLookupTable, c.table);
        fs::removeTree(classRoot);
        fs::makeDir(classRoot);
        runOn(writeVpk("in/Game.vpk", game()));
        std::string folder = c.folder;
#ifdef _WIN32
        // Windows drops the trailing spaces of a name.
        while (!folder.empty() && folder.back() == ' ') folder.pop_back();
#endif
        EXPECT_TRUE(fs::isFile(classRoot + "/XY/" + folder + "/GAME.VPK")) << c.table;
    }
    // Unticked, the table is not looked at.
    textfile::writeText(app + platform::kLookupTable, "ABCD12345=Named\r\n");
    view.lookup = false;
    fs::removeTree(classRoot);
    fs::makeDir(classRoot);
    runOn(writeVpk("in/Game.vpk", game()));
    EXPECT_TRUE(fs::isFile(classRoot + "/XY/ABCD12345/GAME.VPK"));
}

TEST_F(ClassifyTest, DuplicateModesUnderAClassFolderAndUnderUnclassified) {
    struct Case {
        std::string mode;
        bool sameContent;
        // What is left in the title folder and whether the source remains.
        std::vector<std::string> folder;
        bool sourceStays;
    };
    const Case cases[] = {
        {kKeepDuplicates, true, {"GAME.VPK"}, true},
        {kDeleteDuplicates, true, {"GAME.VPK"}, false},
        {kDeleteDuplicates, false, {"GAME.VPK"}, true},  // a different package stays
        {kRenameDuplicates, true, {"GAME.VPK", "GAME.VPK_0.vpk"}, false},
        {"随便", true, {"GAME.VPK"}, true},
    };
    for (const char* sub : {"XY", "无法分类"}) {
        std::string sfo = std::string(sub) == "XY" ? game() : game("gd", "");
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(sub) + " " + c.mode);
            fs::removeTree(classRoot);
            fs::makeDir(classRoot);
            std::string titleFolder = classRoot + "/" + sub + "/ABCD12345";
            std::string first = writeVpk("in/first.vpk", sfo);
            std::string existing = titleFolder + "/GAME.VPK";
            fs::makeDirs(titleFolder);
            fs::copyFile(first, existing);
            std::string second = dir / "in/Game.vpk";
            if (c.sameContent)
                fs::copyFile(first, second);
            else
                writeVpk("in/Game.vpk", sfo, "OTHER");
            view.mode = c.mode;
            runOn(second);
            EXPECT_EQ(fs::exists(second), c.sourceStays);
            std::vector<std::string> names = fs::listNames(titleFolder);
            std::sort(names.begin(), names.end());
            EXPECT_EQ(names, c.folder);
            EXPECT_EQ(test::readFile(existing), test::readFile(first));
            EXPECT_EQ(dialogs.messages(), std::vector<std::string>{"1 个vpk处理完成"});
        }
    }
}

// What a killed move leaves in a title folder is finished by the next run
// before it walks: a package under its work name takes its name, or, when
// that name holds another package, the first free numbered name; a work
// copy of the package already there goes, as does a partial copy; each is
// listed as a note. Files that only look alike stay.
TEST_F(ClassifyTest, WhatAKilledMoveLeftIsFinishedByTheNextRun) {
    const std::string title = classRoot + "/XY/ABCD12345";
    const std::string a = test::zipBytes({{"eboot.bin", "A"}});
    const std::string b = test::zipBytes({{"eboot.bin", "B"}});
    dir.write("classes/XY/ABCD12345/ONLY.VPK.kestrow-case", a);
    dir.write("classes/XY/ABCD12345/SAME.VPK", a);
    dir.write("classes/XY/ABCD12345/SAME.VPK.kestrow-case", a);
    dir.write("classes/XY/ABCD12345/OTHER.VPK", a);
    dir.write("classes/XY/ABCD12345/OTHER.VPK.kestrow-case", b);
    dir.write("classes/XY/ABCD12345/.GAME.VPK.part-Ab12Cd", "cut sh");
    dir.write("classes/XY/ABCD12345/.GAME.VPK.part-long-name", "kept");
    dir.write("classes/XY/notes.kestrow-case", "not in a title folder");
    runOn(dir.mkdir("empty"));
    std::vector<std::string> names = fs::listNames(title);
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{".GAME.VPK.part-long-name", "ONLY.VPK", "OTHER.VPK",
                                               "OTHER.VPK_0.vpk", "SAME.VPK"}));
    EXPECT_EQ(test::readFile(title + "/ONLY.VPK"), a);
    EXPECT_EQ(test::readFile(title + "/OTHER.VPK"), a);
    EXPECT_EQ(test::readFile(title + "/OTHER.VPK_0.vpk"), b);
    EXPECT_TRUE(fs::isFile(classRoot + "/XY/notes.kestrow-case"));
    std::vector<std::string> reasons;
    for (const auto& p : driver.problems()) {
        EXPECT_TRUE(p.note) << p.reason;
        reasons.push_back(fs::fileName(p.file) + " " + p.reason);
    }
    std::sort(reasons.begin(), reasons.end());
    EXPECT_EQ(reasons,
              (std::vector<std::string>{
                  ".GAME.VPK.part-Ab12Cd 上次分类中断：已删除未复制完的文件",
                  "ONLY.VPK 上次分类中断：已完成移动到 " + title + "/ONLY.VPK",
                  "OTHER.VPK_0.vpk 上次分类中断：已完成移动到 " + title + "/OTHER.VPK_0.vpk",
                  "SAME.VPK 上次分类中断：已删除重复的副本 SAME.VPK.kestrow-case",
              }));
    // The report lists them as notes, not as packages left unhandled.
    const auto rows = driver.reportRows();
    ASSERT_EQ(rows.size(), 4u);
    for (const auto& r : rows) {
        EXPECT_EQ(r.outcome, "需要留意") << r.path;
        EXPECT_EQ(r.step, "") << r.path;
    }
}

// A run that ends with every move finished marks its classification folder
// settled, and the next run need not look through the title folders. A run
// that meets the mark of another run at the folder (one still running, or
// killed) looks all the same: what that run left half-moved is finished.
TEST_F(ClassifyTest, ATreeAnotherRunIsAtIsLookedThrough) {
    runOn(writeVpk("in1/Game.vpk", game()));
    ASSERT_TRUE(fs::isFile(classRoot + "/XY/ABCD12345/GAME.VPK"));
    dir.mkdir("classes/.kestrow-classifying-Ab12Cd");
    const std::string left = test::zipBytes({{"eboot.bin", "left by the other run"}});
    dir.write("classes/XY/ABCD12345/LEFT.VPK.kestrow-case", left);
    runOn(writeVpk("in2/Second.vpk", game()));
    EXPECT_EQ(test::readFile(classRoot + "/XY/ABCD12345/LEFT.VPK"), left);
    EXPECT_TRUE(fs::isFile(classRoot + "/XY/ABCD12345/SECOND.VPK"));
    EXPECT_FALSE(fs::exists(classRoot + "/XY/ABCD12345/LEFT.VPK.kestrow-case"));
}

// A table name that is no plain name (a NUL would cut the folder's path
// short, and the numbering of duplicates would never find a free name) is
// refused: the VPK stays, no folder is made, and the refusal is listed.
TEST_F(ClassifyTest, TableNamesThatAreNoPlainNamesAreRefused) {
    const std::string cases[] = {
        std::string("ABCD12345=Na\0me\r\n", 16),
        "ABCD12345=Na\tme\r\n",
        "ABCD12345=Na\x01me\r\n",
        "ABCD12345=Na\x7Fme\r\n",
    };
    view.lookup = true;
    view.mode = kRenameDuplicates;
    for (const auto& table : cases) {
        SCOPED_TRACE(::testing::PrintToString(table));
        textfile::writeBytes(app + platform::kLookupTable, table);
        fs::removeTree(classRoot);
        fs::makeDir(classRoot);
        // A duplicate where the cut name would lead.
        dir.write("classes/XY/ABCD12345_Na/GAME.VPK", "earlier");
        const std::string vpk = writeVpk("in/Game.vpk", game());
        const std::string bytes = test::readFile(vpk);
        runOn(vpk);
        EXPECT_EQ(test::readFile(vpk), bytes);
        EXPECT_EQ(test::listTree(classRoot),
                  (std::vector<std::string>{"XY/", "XY/ABCD12345_Na/",
                                            "XY/ABCD12345_Na/GAME.VPK 7"}));
        ASSERT_EQ(driver.problems().size(), 1u);
        EXPECT_EQ(driver.problems()[0].step, "分类");
        EXPECT_EQ(dialogs.messages(), std::vector<std::string>{"1 个vpk处理完成"});
    }
}

// File names are upper-cased by Unicode case mapping, as the user's locale does.
TEST_F(ClassifyTest, FileNamesTakeUnicodeUpperCase) {
    const std::pair<std::string, std::string> cases[] = {
        {"café.vpk", "CAFÉ.VPK"},
        {"ｇａｍｅ.vpk", "ＧＡＭＥ.VPK"},
    };
    for (const auto& [file, name] : cases) {
        runOn(writeVpk("in/" + file, game()));
        EXPECT_TRUE(fs::isFile(classRoot + "/XY/ABCD12345/" + name)) << file;
        EXPECT_EQ(view.progress.front(), name + "处理中");
    }
}

// Links to folders are walked, each real folder once; a loop ends.
TEST_F(ClassifyTest, WalkTakesLinkedFoldersOnce) {
#ifdef _WIN32
    GTEST_SKIP() << "needs symbolic links, which MinGW's library cannot make on Windows";
#else
    writeVpk("in/real/A.vpk", game());
    writeVpk("elsewhere/B.vpk", game());
    namespace stdfs = std::filesystem;
    stdfs::create_directory_symlink(fs::toPath(dir / "elsewhere"), fs::toPath(dir / "in/linked"));
    stdfs::create_directory_symlink(fs::toPath(dir / "in/real"), fs::toPath(dir / "in/again"));
    stdfs::create_directory_symlink(fs::toPath(dir / "in"), fs::toPath(dir / "in/real/loop"));
    runOn(dir / "in");
    EXPECT_TRUE(fs::isFile(classRoot + "/XY/ABCD12345/A.VPK"));
    EXPECT_TRUE(fs::isFile(classRoot + "/XY/ABCD12345/B.VPK"));
    EXPECT_EQ(dialogs.messages(), std::vector<std::string>{"2 个vpk处理完成"});
#endif
}

TEST_F(ClassifyTest, RenamedDuplicatesCountUpInWalkOrder) {
    view.mode = kRenameDuplicates;
    std::string top = test::readFile(writeVpk("in/Game.vpk", game(), "top"));
    std::string sub = test::readFile(writeVpk("in/sub/game.VPK", game(), "sub"));
    std::string deeper = test::readFile(writeVpk("in/sub/deeper/GAME.vpk", game(), "deeper"));
    runOn(dir / "in");
    std::string titleFolder = classRoot + "/XY/ABCD12345";
    std::vector<std::string> names = fs::listNames(titleFolder);
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"GAME.VPK", "GAME.VPK_0.vpk", "GAME.VPK_1.vpk"}));
    EXPECT_EQ(test::readFile(titleFolder + "/GAME.VPK"), top);
    EXPECT_EQ(test::readFile(titleFolder + "/GAME.VPK_0.vpk"), sub);
    EXPECT_EQ(test::readFile(titleFolder + "/GAME.VPK_1.vpk"), deeper);
    EXPECT_EQ(dialogs.messages(), std::vector<std::string>{"3 个vpk处理完成"});
}

TEST_F(ClassifyTest, FolderWalkTakesFilesFirstAndReadsTheWindowForEachFile) {
    writeVpk("in/A.vpk", game());
    writeVpk("in/B.vpk", game());
    dir.write("in/notes.txt", "x");
    writeVpk("in/sub/C.vpk", game());
    std::string otherRoot = dir.mkdir("other");
    // The classification folder changes while the second file is handled.
    view.onProgress = [&] {
        if (view.progress.size() == 3) view.classFolder = otherRoot;
    };
    int events = 0;
    pump.onEvents = [&] { ++events; };
    runOn(dir / "in");
    EXPECT_GE(events, 4);  // the window's events run between files
    ASSERT_EQ(view.progress.size(), 7u);
    EXPECT_EQ(view.progress[4], "C.VPK处理中");
    EXPECT_EQ(view.progress[6], "");
    EXPECT_EQ(dialogs.messages(), std::vector<std::string>{"3 个vpk处理完成"});
    std::string firstName = view.progress[0].substr(0, 5);
    std::string secondName = view.progress[2].substr(0, 5);
    EXPECT_TRUE(fs::isFile(classRoot + "/XY/ABCD12345/" + firstName));
    EXPECT_TRUE(fs::isFile(otherRoot + "/XY/ABCD12345/" + secondName));
    EXPECT_TRUE(fs::isFile(otherRoot + "/XY/ABCD12345/C.VPK"));
    EXPECT_TRUE(fs::isFile(dir / "in/notes.txt"));
    // No de-duplicated record after a folder.
    EXPECT_FALSE(fs::exists(app + platform::kConversionRecordDeduped));
}

TEST_F(ClassifyTest, SingleFileRebuildsTheConversionsDeduplicatedRecord) {
    textfile::writeText(app + platform::kConversionRecord, "A = x\r\nB = y\r\nA = x\r\n");
    runOn(writeVpk("in/one.vpk", game()));
    EXPECT_EQ(dialogs.messages(), std::vector<std::string>{"1 个vpk处理完成"});
    EXPECT_EQ(test::readFile(app + platform::kConversionRecordDeduped), "A = x\r\nB = y\r\n");
}

TEST_F(ClassifyTest, AFileThatIsItsOwnTargetIsLeftAlone) {
    // The classification folder lies inside the VPK folder: the walk meets
    // every moved package a second time, in its own title folder.
    view.classFolder = dir.mkdir("in/sorted");
    for (const char* mode : {kRenameDuplicates, kDeleteDuplicates, kKeepDuplicates}) {
        SCOPED_TRACE(mode);
        fs::removeTree(dir / "in");
        fs::makeDirs(view.classFolder);
        std::string bytes = test::readFile(writeVpk("in/Game.vpk", game()));
        std::string renamed =
            test::readFile(writeVpk("in/sorted/XY/ABCD12345/GAME.VPK_0.VPK", game(), "x"));
        view.mode = mode;
        runOn(dir / "in");
        std::vector<std::string> names = fs::listNames(view.classFolder + "/XY/ABCD12345");
        std::sort(names.begin(), names.end());
        EXPECT_EQ(names, (std::vector<std::string>{"GAME.VPK", "GAME.VPK_0.VPK"}));
        EXPECT_EQ(test::readFile(view.classFolder + "/XY/ABCD12345/GAME.VPK"), bytes);
        EXPECT_EQ(test::readFile(view.classFolder + "/XY/ABCD12345/GAME.VPK_0.VPK"), renamed);
        // Met twice, counted twice, as every VPK the walk meets.
        EXPECT_EQ(dialogs.messages(), std::vector<std::string>{"3 个vpk处理完成"});
    }
}

// Only the file that is its target is spared; any other VPK already in its
// title folder is handled as every VPK is.
TEST_F(ClassifyTest, OtherFilesOfTheTitleFolderAreNoSelfDuplicates) {
    struct Case {
        std::string mode;
        bool existing;                   // a GAME.VPK is there already
        bool sameContent;                // ... with game.vpk's bytes
        std::vector<std::string> names;  // the title folder afterwards
    };
    const Case cases[] = {
        {kKeepDuplicates, false, false, {"GAME.VPK"}},  // takes its upper-case name
        {kKeepDuplicates, true, false, {"GAME.VPK", "game.vpk"}},
        {kRenameDuplicates, true, false, {"GAME.VPK", "GAME.VPK_0.vpk"}},
        {kDeleteDuplicates, true, true, {"GAME.VPK"}},
        {kDeleteDuplicates, true, false, {"GAME.VPK", "game.vpk"}},  // a different package stays
    };
    const std::string titleFolder = classRoot + "/XY/ABCD12345";
    for (const auto& c : cases) {
#ifdef _WIN32
        // Windows keeps no two names that differ in case alone: there the
        // existing GAME.VPK would be game.vpk itself.
        if (c.existing) continue;
#endif
        SCOPED_TRACE(c.mode + (c.existing ? " existing" : "") + (c.sameContent ? " same" : ""));
        fs::removeTree(classRoot);
        const std::string bytes = test::readFile(writeVpk("classes/XY/ABCD12345/game.vpk", game()));
        std::string other;
        if (c.existing)
            other =
                c.sameContent
                    ? bytes
                    : test::readFile(writeVpk("classes/XY/ABCD12345/GAME.VPK", game(), "other"));
        if (c.existing && c.sameContent) dir.write("classes/XY/ABCD12345/GAME.VPK", bytes);
        view.mode = c.mode;
        runOn(classRoot);
        std::vector<std::string> names = fs::listNames(titleFolder);
        std::sort(names.begin(), names.end());
        EXPECT_EQ(names, c.names);
        // Every package's bytes are there once, the one in place untouched.
        std::multiset<std::string> contents;
        for (const auto& n : names) contents.insert(test::readFile(titleFolder + "/" + n));
        std::multiset<std::string> expected{bytes};
        if (c.existing && !c.sameContent) expected.insert(other);
        EXPECT_EQ(contents, expected);
    }
}

// Two packages of one TITLE_ID filed together are both filed, and the
// second is listed as a note that names the first: on the handheld they
// would install to one place.
TEST_F(ClassifyTest, PackagesSharingATitleIdAreFiledTogetherAndListed) {
    writeVpk("src/one.vpk", game());
    writeVpk("src/two.vpk", game(), "another build");
    runOn(dir / "src");
    EXPECT_EQ(dialogs.shown.back().text, "2 个vpk处理完成");
    const std::string titleFolder = classRoot + "/XY/ABCD12345";
    std::vector<std::string> names = fs::listNames(titleFolder);
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"ONE.VPK", "TWO.VPK"}));
    ASSERT_EQ(driver.problems().size(), 1u);
    const FileProblem& p = driver.problems()[0];
    EXPECT_TRUE(p.note);
    EXPECT_EQ(p.step, "分类");
    const bool oneFirst = p.file == dir / "src/two.vpk";
    EXPECT_EQ(p.reason, std::string("与 ") + (oneFirst ? "ONE.VPK" : "TWO.VPK") +
                            " 的 TITLE_ID 相同，放在同一文件夹 " + titleFolder +
                            "；在掌机上它们会安装到同一位置");
    EXPECT_EQ(problemSummary(driver.problems(), "留在原处"), "1 个已完成的文件需要留意");
}

TEST_F(ClassifyTest, PackagesThatCannotBeClassifiedStayAndAreCounted) {
    struct Case {
        const char* what;
        std::function<std::string()> make;
    };
    test::AppSfo slash;
    slash.titleId = "../../x";
    test::AppSfo dotdot;
    dotdot.titleId = "..";
    test::AppSfo badPrefix;
    badPrefix.titleId = "ABCD12345";
    badPrefix.contentId = "X/0001";
    const Case cases[] = {
        {"no param.sfo", [&] { return writeVpk("in/Game.vpk", ""); }},
        {"no archive", [&] { return dir.write("in/Game.vpk", "just text, no zip"); }},
        {"empty file", [&] { return dir.write("in/Game.vpk", ""); }},
        {"param.sfo of zeros", [&] { return writeVpk("in/Game.vpk", std::string(64, '\0')); }},
        {"not a param.sfo", [&] { return writeVpk("in/Game.vpk", std::string("AB\0", 3)); }},
        {"title id with slashes", [&] { return writeVpk("in/Game.vpk", test::appSfo(slash)); }},
        {"title id ..", [&] { return writeVpk("in/Game.vpk", test::appSfo(dotdot)); }},
        {"prefix with a slash", [&] { return writeVpk("in/Game.vpk", test::appSfo(badPrefix)); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        fs::removeTree(classRoot);
        fs::makeDir(classRoot);
        std::string vpk = c.make();
        std::string before = test::readFile(vpk);
        runOn(vpk);
        EXPECT_EQ(test::readFile(vpk), before);
        EXPECT_TRUE(fs::listNames(classRoot).empty());
        EXPECT_EQ(view.progress,
                  (std::vector<std::string>{"GAME.VPK处理中", "GAME.VPK处理结束", ""}));
        EXPECT_EQ(dialogs.messages(), std::vector<std::string>{"1 个vpk处理完成"});
    }
}

TEST_F(ClassifyTest, AStaleWorkFileNeverClassifiesAPackageWithoutOne) {
    // Another run's (or an older version's) work file in the program folder,
    // and the previous package's within this batch, are never read.
    dir.write("app/sce_sys/param.sfo", test::appSfo("STALE0001", "A stale work file"));
    const auto before = test::listTree(app);
    writeVpk("in/a/first.vpk", game());
    std::string second = writeVpk("in/b/second.vpk", "");
    runOn(dir / "in");
    EXPECT_TRUE(fs::isFile(classRoot + "/XY/ABCD12345/FIRST.VPK"));
    EXPECT_TRUE(fs::isFile(second));
    ASSERT_EQ(driver.problems().size(), 1u);
    EXPECT_EQ(driver.problems()[0].file, second);
    EXPECT_EQ(driver.problems()[0].step, "读取param.sfo");
    // The batch's own work folder is gone with it.
    EXPECT_EQ(test::listTree(app), before);
}

// Two runs on one program folder: the other run classifies while this one
// waits for its tool, and neither may read the other's param.sfo.
TEST_F(ClassifyTest, AnotherRunOnTheProgramFolderNeverFilesThisPackage) {
    // A 7-Zip stand-in: puts the param.sfo kept beside the package (NAME.sfo)
    // where it was asked to, then takes its time before it ends.
    ASSERT_TRUE(test::installSevenZipStandIn(app));
    test::setEnv("KESTROW_STAND_IN_WAIT_MS", "200");
    test::AppSfo mine, theirs;
    mine.titleId = "MINE00001";
    mine.contentId = "XY0001-MINE00001_00-0000000000000000";
    theirs.titleId = "THEM00001";
    theirs.contentId = "ZZ0001-THEM00001_00-0000000000000000";
    // Real packages: their records are checked before the tool runs.
    const std::string vpk = dir.write("in/mine.vpk", test::zipBytes({{"eboot.bin", "package"}}));
    dir.write("in/mine.sfo", test::appSfo(mine));
    dir.write("other/theirs.vpk", test::zipBytes({{"eboot.bin", "package"}}));
    dir.write("other/theirs.sfo", test::appSfo(theirs));

    FakeView otherView;
    otherView.classFolder = dir.mkdir("other-classes");
    otherView.source = dir / "other/theirs.vpk";
    ClassificationDriver other(app, platform, otherView);
    bool ran = false;
    pump.onWait = [&](int) {
        if (ran) return;
        ran = true;
        other.start();
    };
    runOn(vpk);
    ASSERT_TRUE(ran);
    EXPECT_TRUE(fs::isFile(classRoot + "/XY/MINE00001/MINE.VPK"));
    EXPECT_TRUE(fs::isFile(otherView.classFolder + "/ZZ/THEM00001/THEIRS.VPK"));
    test::setEnv("KESTROW_STAND_IN_WAIT_MS", nullptr);
}

TEST_F(ClassifyTest, AMissingClassificationFolderLeavesEveryPackageWhereItIs) {
    view.classFolder = dir / "no/such/folder";
    std::string vpk = writeVpk("in/Game.vpk", game());
    runOn(dir / "in");
    EXPECT_TRUE(fs::isFile(vpk));
    EXPECT_FALSE(fs::exists(dir / "no"));
    EXPECT_EQ(dialogs.messages(), std::vector<std::string>{"1 个vpk处理完成"});
}

TEST_F(ClassifyTest, TheSevenZipEngineIsAskedForTheParamSfoAlone) {
    // A 7-Zip program in bin is used instead of libarchive. This one writes
    // down its arguments and puts a param.sfo where it was asked to.
    std::string sfo = dir.write("sfo/param.sfo", game());
    std::string log = dir / "args.txt";
    ASSERT_TRUE(test::installSevenZipStandIn(app));
    test::setEnv("KESTROW_STAND_IN_LOG", log.c_str());
    test::setEnv("KESTROW_STAND_IN_SFO", sfo.c_str());
    // Its records are checked before the tool runs; its data is not read.
    std::string vpk = dir.write("in/Game.vpk", test::zipBytes({{"eboot.bin", "not read"}}));
    runOn(vpk);
    test::setEnv("KESTROW_STAND_IN_LOG", nullptr);
    test::setEnv("KESTROW_STAND_IN_SFO", nullptr);
    // Into a staging folder beside the work folder, switches ended before
    // the file names, wildcards off, the inner path matched whatever its case,
    // ZIP names without the UTF-8 mark read as code page 936.
    // (Windows: the command text, whose names 7-Zip matches in any case.)
    const std::string args = test::readFile(log);
#ifdef _WIN32
    const std::string head = "e\n" + vpk + "\n-y\n-mcp=936\n-o" + app + "/.kestrow-";
    const std::string tail = ".stage\nsce_sys/param.sfo\n";
#else
    const std::string head = "e\n-y\n-spd\n-ssc-\n-o" + app + "/.kestrow-";
    const std::string tail = ".stage\n-mcp=936\n--\n" + vpk + "\nsce_sys/param.sfo\n";
#endif
    EXPECT_EQ(args.rfind(head, 0), 0u) << args;
    EXPECT_TRUE(args.size() > tail.size() &&
                args.compare(args.size() - tail.size(), tail.size(), tail) == 0)
        << args;
    EXPECT_TRUE(fs::isFile(classRoot + "/XY/ABCD12345/GAME.VPK"));
}

TEST_F(ClassifyTest, RealPackagesGoWhereTheirParamSfoSays) {
    const std::string realdata = std::string(KESTROW_REALDATA) + "/vpk";
    if (!fs::isDir(realdata)) GTEST_SKIP() << "no real data at " << realdata;
    int seen = 0;
    for (const auto& file : fs::listFiles(realdata)) {
        if (fs::kindOf(file) != "VPK") continue;
        const test::JsonValue info = test::readJson(file + ".json");
        ASSERT_TRUE(info.isObject()) << file;
        SCOPED_TRACE(file);
        const test::JsonValue sfoInfo = info["param_sfo"];
        const test::JsonValue prefix = sfoInfo["classification_prefix"];
        std::string titleId = test::text(sfoInfo["tail_walk"]["wanted_2"]["second"]["text"]);
        std::string folder = prefix["unclassifiable"].toBool() ? std::string(kUnclassified)
                                                               : test::text(prefix["prefix_text"]);
        std::string vpk = dir / ("in/" + fs::fileName(file));
        fs::makeDirs(dir / "in");
        ASSERT_TRUE(fs::copyFile(file, vpk));
        runOn(vpk);
        std::string name = fs::upper(fs::fileName(file));
        EXPECT_TRUE(fs::isFile(classRoot + "/" + folder + "/" + titleId + "/" + name))
            << folder << "/" << titleId << "/" << name;
        EXPECT_FALSE(fs::exists(vpk));
        ++seen;
    }
    EXPECT_GT(seen, 0);
}

}  // namespace
}  // namespace kestrow::classify
