// The conversion window's batch: input checks, single files by kind, folder
// counts and the end of every batch.
#include <gtest/gtest.h>

#include "convert/batch.h"
#include "convert/conversion_settings.h"
#include "fixtures/fake_platform.h"
#include "fixtures/run_program.h"
#include "fixtures/temp_dir.h"
#include "platform/path_rules.h"
#include "platform/program_folder.h"
#include "services/fs.h"
#include "services/text_file.h"

namespace kestrow::convert {
namespace {

// Feeds the driver its options from opt and records what it reports. counts and statuses grow with
// each call and across runs, while problems holds just the list handed over last, so a test that
// starts the driver again clears counts before it reads front().
class FakeView : public ConversionView {
public:
    ConversionOptions opt;
    std::vector<std::string> counts, statuses;
    std::vector<FileProblem> problems;
    ConversionOptions options() override { return opt; }
    void setProblems(const std::vector<FileProblem>& p) override { problems = p; }
    void setStatus(const std::string& t) override { statuses.push_back(t); }
    void setCount(const std::string& t) override { counts.push_back(t); }
};

// FakePlatform is a base, so platform and dialogs exist before the members below are built.
class BatchTest : public ::testing::Test, protected test::FakePlatform {
protected:
    test::TempDir dir;
    // Declaration order matters: dir must exist before app is made in it, and app and view before
    // driver, whose initialiser takes them.
    std::string app = test::makeProgramFolder(dir / "app");
    FakeView view;
    ConversionDriver driver{app, platform, view};
};

// The second case proves the order: its source folder exists, yet the message is still about the
// save root, as in the first case where both are empty.
TEST_F(BatchTest, StartChecksComeInOrderAndStopTheStart) {
    struct Case {
        std::string saveRoot, source, message;
    };
    std::string existing = dir.mkdir("src");
    const Case cases[] = {
        {"", "", "没有设置psp存档目录!"},
        {"", existing, "没有设置psp存档目录!"},
        {dir.path(), "", "没有设置vpk目录!"},
        {dir.path(), dir / "nothing-here", "找不到 " + platform::displayPath(dir / "nothing-here")},
        // Two dropped folders run together name nothing either.
        {dir.path(), existing + existing, "找不到 " + platform::displayPath(existing + existing)},
    };
    for (const auto& c : cases) {
        dialogs.shown.clear();
        view.opt.saveRoot = c.saveRoot;
        view.opt.sourceFolder = c.source;
        driver.start();
        std::vector<std::string> expected;
        if (!c.message.empty()) expected.push_back(c.message);
        EXPECT_EQ(dialogs.messages(), expected) << c.saveRoot << " | " << c.source;
        // counts is not cleared between cases, so a count set by an earlier refused start would
        // show here too.
        EXPECT_TRUE(view.counts.empty());
    }
    // A refused start also leaves the deduplicated record unwritten, unlike a batch that runs over
    // an empty folder.
    EXPECT_FALSE(fs::exists(app + platform::kConversionRecordDeduped));
}

// "testvpk" has no dot and still runs, and "GAME.Vpk" shows that case is ignored. "game.zip"
// appears twice with only the archives option changed, so that option alone decides it.
TEST_F(BatchTest, SingleFileKindDecidesByLastThreeCharacters) {
    struct Case {
        std::string name;
        bool archives;
        bool runs;
    };
    const Case cases[] = {
        {"GAME.Vpk", false, true}, {"testvpk", false, true}, {"game.zip", false, false},
        {"game.zip", true, true},  {"GAME.RAR", true, true}, {"readme.txt", true, false},
    };
    for (const auto& c : cases) {
        dialogs.shown.clear();
        view.counts.clear();
        view.opt.saveRoot = dir.mkdir("save");
        // The source is the file itself. Files of earlier cases stay in the same folder, yet the
        // total below remains 1.
        view.opt.sourceFolder = dir.write("in/" + c.name, "not an archive");
        view.opt.archives = c.archives;
        driver.start();
        if (c.runs) {
            // A package that cannot be opened ends at its extraction and is
            // not counted.
            EXPECT_EQ(view.counts.front(), "0/1") << c.name;
            EXPECT_EQ(view.counts.back(), "0/1") << c.name;
            EXPECT_EQ(dialogs.messages(), std::vector<std::string>{"0 个vpk处理完成"}) << c.name;
            // Stops the test here unless there is exactly one problem, since the next line indexes
            // the list.
            ASSERT_EQ(view.problems.size(), 1u) << c.name;
            EXPECT_EQ(view.problems[0].step, "解压") << c.name;
            EXPECT_TRUE(fs::listNames(view.opt.saveRoot).empty())
                << c.name << ": no empty folders left";
        } else {
            EXPECT_TRUE(view.counts.empty()) << c.name;
            EXPECT_EQ(dialogs.messages(), std::vector<std::string>{" 不是vpk文件"}) << c.name;
        }
    }
}

TEST_F(BatchTest, FolderBatchCountsFilesAtEveryDepthBeforeTheFirstFile) {
    for (const char* f : {"a.vpk", "b.VPK", "c.vpk", "notes.txt", "d.zip"})
        dir.write(std::string("src/") + f, "x");
    for (const char* f : {"sub/e.vpk", "sub/deeper/f.vpk"}) dir.write(std::string("src/") + f, "x");
    view.opt.saveRoot = dir.mkdir("save");
    view.opt.sourceFolder = dir / "src";

    driver.start();
    ASSERT_FALSE(view.counts.empty());
    EXPECT_EQ(view.counts.front(), "0/5");
    // The files hold just "x", so none can be unpacked, yet a folder's count runs to its total; a
    // single broken file stays at "0/1".
    EXPECT_EQ(view.counts.back(), "5/5");
    EXPECT_EQ(view.statuses.back(), "");

    // Without this, front() below would still be the first run's "0/5".
    view.counts.clear();
    view.opt.archives = true;  // the ZIP counts too now
    driver.start();
    EXPECT_EQ(view.counts.front(), "0/6");
}

// Deduplication does not depend on a conversion: the record on disk has A twice, and the run with
// no packages keeps the first A, then B, and drops the repeat.
TEST_F(BatchTest, EmptyFolderEndsWithZeroCountsAndRewritesTheDedupRecord) {
    view.opt.saveRoot = dir.mkdir("save");
    view.opt.sourceFolder = dir.mkdir("empty");
    textfile::writeText(app + platform::kConversionRecord, "A = x\r\nB = y\r\nA = x\r\n");

    driver.start();
    // Compares the whole list, so the count must be set exactly once.
    EXPECT_EQ(view.counts, std::vector<std::string>{"0/0"});
    EXPECT_EQ(dialogs.messages(), std::vector<std::string>{"0 个vpk处理完成"});
    EXPECT_EQ(test::readFile(app + platform::kConversionRecordDeduped), "A = x\r\nB = y\r\n");
}

// The match is on ".zip" in lower case anywhere in the name: b.ZIP is left out, c.zip.bak is
// listed, and so is folder.zip although it is a folder.
TEST(PatchListTest, ListsEntriesHoldingLowerCaseZipInListedOrder) {
    test::TempDir dir;
    std::string app = test::makeProgramFolder(dir / "app");
    dir.write("app/游戏补丁/a.zip", "x");
    dir.write("app/游戏补丁/b.ZIP", "x");
    dir.write("app/游戏补丁/c.zip.bak", "x");
    dir.mkdir("app/游戏补丁/folder.zip");
    auto items = patchList(app);
    // front() and begin() + 1 below need at least one item.
    ASSERT_FALSE(items.empty());
    EXPECT_EQ(items.front(), "不使用补丁");
    std::vector<std::string> rest(items.begin() + 1, items.end());
    // Sorted so that the comparison does not depend on the order in which the file system lists
    // the folder.
    std::sort(rest.begin(), rest.end());
    EXPECT_EQ(rest, (std::vector<std::string>{"a.zip", "c.zip.bak", "folder.zip"}));
}

TEST(ConversionWindowLoadTest, FoldersComeBackOnlyWhenTheyStillExist) {
    test::TempDir dir;
    std::string app = test::makeProgramFolder(dir / "app");
    // The leading dot checks that a hidden folder still counts as existing.
    std::string save = dir.mkdir(".hidden-save");
    textfile::writeText(app + platform::kConversionSettings,
                        "sdk=" + dir / "gone" + "\r\nmsys2=" + save + "\r\n");
    // The msys2 path exists and comes back as saveRoot; the sdk path names nothing, and
    // sourceFolder loads empty.
    auto s = loadConversionSettings(app);
    EXPECT_EQ(s.saveRoot, save);
    EXPECT_EQ(s.sourceFolder, "");

    // A settings file that cannot be read loads like an empty one.
    fs::removeFile(app + platform::kConversionSettings);
    // A folder now takes the settings file's name, so there is something at that path but no text
    // to read. The file has to be removed first, or the folder could not be made.
    dir.mkdir("app/bin/Ver.ini");
    s = loadConversionSettings(app);
    EXPECT_EQ(s.saveRoot, "");
    EXPECT_EQ(s.sourceFolder, "");
}

}  // namespace
}  // namespace kestrow::convert
