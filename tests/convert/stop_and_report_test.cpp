// Stopping a batch, its progress, and the report of files that ended early.
#include <gtest/gtest.h>

#include <cstring>
#include <random>

#include "archive/disk_writer.h"
#include "convert/conversion_harness.h"

namespace kestrow::convert::test {
namespace {

// Bytes that do not compress, so a stored entry of this size takes real
// extraction work.
std::string noise(std::size_t size, unsigned seed) {
    std::mt19937_64 rng(seed);
    std::string out(size, '\0');
    for (std::size_t i = 0; i + 8 <= size; i += 8) {
        std::uint64_t v = rng();
        std::memcpy(&out[i], &v, 8);
    }
    return out;
}

class StopTest : public ::testing::TestWithParam<Engine> {
protected:
    ConversionHarness h;
};

// A large package of many files, stopped while it is extracted or while its
// DLC is packed: the save root keeps nothing of it (not a file, not an empty
// folder, no staging folder), or, when its folder was there before, exactly
// what that folder held; the list says which.
TEST_P(StopTest, StoppedPackageLeavesNothingHalfMadeAndTheNextBatchRuns) {
    if (!h.setUp(GetParam())) GTEST_SKIP() << "7zz is not installed";
    Files game = gameFiles();
    for (int i = 0; i < 3000; ++i) game["data/f" + std::to_string(i) + ".bin"] = std::to_string(i);
    game["data/big.bin"] = noise(64 << 20, 7);
    game["addcont/PCSE00000/ADD2/big.bin"] = noise(48 << 20, 8);
    writeZip(h.src + "/GAME.vpk", entriesOf(game), ZipMethod::Store);
    const std::string gameFolder = h.save + "/GAME/GAME";
    h.view.opt.zipDlc = true;

    struct Case {
        const char* name;
        bool earlierFolder;  // save/GAME/GAME/old.txt there before the batch
        bool afterExtraction;
        const char* step;
        const char* reason;
    };
    const Case cases[] = {
        {"during extraction", false, false, "解压", "已停止，未完成的文件夹已删除"},
        {"during DLC packing", false, true, "打包dlc", "已停止，未完成的文件夹已删除"},
        {"over an earlier folder", true, false, "解压", "已停止"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::removeTree(h.save);
        fs::makeDir(h.save);
        if (c.earlierFolder) h.dir.write("save/GAME/GAME/old.txt", "OLD");
        int waits = 0;
        // The DLC packing is under way when the game folder, which appears
        // whole once the extraction is done, holds a packer's work file (a
        // wait between the two steps would be a stop after the extraction).
        auto packing = [&] {
            for (const auto& name : fs::listNames(gameFolder))
                if (archive::isWorkFileName(name)) return true;
            return false;
        };
        h.pump.onWait = [&](int) {
            // The stop button, in the middle of the step.
            if (c.afterExtraction ? packing() : ++waits == 3) h.driver->stop();
        };
        h.dialogs.shown.clear();
        h.convert();

        EXPECT_EQ(h.finalMessage(), "已停止：0 个vpk处理完成");
        EXPECT_EQ(h.view.counts.back(), "0/1");
        ASSERT_EQ(h.view.problems.size(), 1u);
        EXPECT_EQ(h.view.problems[0].file, h.src + "/GAME.vpk");
        EXPECT_EQ(h.view.problems[0].step, c.step);
        EXPECT_EQ(h.view.problems[0].reason, c.reason);
        EXPECT_EQ(problemSummary(h.view.problems, "未完成"), "1 个文件未完成：1 个被停止中断");
        EXPECT_TRUE(fs::isFile(h.src + "/GAME.vpk"));
        EXPECT_TRUE(h.recordLines().empty() || h.recordLines() == std::vector<std::string>{""});
        const std::vector<std::string> left =
            c.earlierFolder ? std::vector<std::string>{"GAME/", "GAME/GAME/", "GAME/GAME/old.txt 3"}
                            : std::vector<std::string>{};
        EXPECT_EQ(listTree(h.save), left);
    }

    // The next batch runs normally.
    h.pump.onWait = nullptr;
    h.dialogs.shown.clear();
    fs::removeTree(h.save);
    fs::makeDir(h.save);
    h.convert();
    EXPECT_EQ(h.finalMessage(), "1 个vpk处理完成");
    EXPECT_TRUE(h.view.problems.empty());
    EXPECT_TRUE(sameBytes(readFile(gameFolder + "/data/big.bin"), game["data/big.bin"]));
}

INSTANTIATE_TEST_SUITE_P(Engines, StopTest, ::testing::ValuesIn(test::kEngines),
                         test::engineTestName);

TEST(BatchProgressTest, RisesAndReachesFullExactlyOncePerBatch) {
    ConversionHarness h;
    ASSERT_TRUE(h.setUp(Engine::Libarchive));
    h.dir.mkdir("src/sub");
    writeZip(h.src + "/A.vpk", entriesOf(gameFiles("PCSE00001")));
    writeZip(h.src + "/sub/B.vpk", entriesOf(gameFiles("PCSE00002")));
    writeZip(h.src + "/sub/C.vpk", entriesOf(gameFiles("PCSE00003")));
    h.dir.write("src/notes.txt", "not a package");

    auto check = [&](const char* what) {
        const auto& p = h.view.progress;
        ASSERT_FALSE(p.empty()) << what;
        EXPECT_EQ(std::count(p.begin(), p.end(), 1.0), 1) << what;
        EXPECT_EQ(p.back(), 1.0) << what;
        EXPECT_TRUE(std::is_sorted(p.begin(), p.end())) << what;
        for (double f : p) EXPECT_TRUE(f >= 0 && f <= 1) << what;
    };
    h.convert();
    check("folder");
    EXPECT_EQ(h.finalMessage(), "3 个vpk处理完成");

    h.view.progress.clear();
    h.view.opt.sourceFolder = h.src + "/A.vpk";
    h.convert();
    check("single file");

    h.view.progress.clear();
    h.view.opt.sourceFolder = h.dir.mkdir("empty");
    h.convert();
    check("empty folder");
}

// The percentage counts the packages' bytes, as the MB figure beside it
// does: after a large package and before a small one it is near the large
// one's share, not half.
TEST(BatchProgressTest, CountsBytesAsTheMegabytesDo) {
    ConversionHarness h;
    ASSERT_TRUE(h.setUp(Engine::Libarchive));
    Files big = gameFiles("PCSE00001");
    big["data/big.bin"] = std::string(3 << 20, 'b');
    writeZip(h.src + "/A.vpk", entriesOf(big), ZipMethod::Store);
    writeZip(h.src + "/B.vpk", entriesOf(gameFiles("PCSE00002")));
    const double a = static_cast<double>(fs::fileSize(h.src + "/A.vpk").value_or(0));
    const double b = static_cast<double>(fs::fileSize(h.src + "/B.vpk").value_or(0));
    double afterA = -1;
    h.view.onStatus = [&](const std::string& status) {
        if (status.rfind("B.", 0) == 0 && afterA < 0 && !h.view.progress.empty())
            afterA = h.view.progress.back();
    };
    h.convert();
    ASSERT_EQ(h.finalMessage(), "2 个vpk处理完成");
    EXPECT_NEAR(afterA, a / (a + b), 0.01);
    EXPECT_GT(afterA, 0.9);
}

TEST(BatchReportTest, ListsEveryFileThatEndedEarlyWithItsStep) {
    ConversionHarness h;
    ASSERT_TRUE(h.setUp(Engine::Libarchive));
    h.view.opt.archives = true;
    h.view.opt.moveOut = true;
    const std::string corrupt = h.dir.write("src/a/BROKEN.vpk", "this is no archive");
    const std::string noGame =
        h.writeArchive("src/b/PATCH.zip", entriesOf({{"readme.txt", "a patch, no game"}}));
    const std::string good = h.dir.write("src/c/GOOD.vpk", "");
    writeZip(good, entriesOf(gameFiles()));
    // The done folder's name is taken by a file: moving a converted package
    // out is refused.
    h.dir.write("src完成转换vpk文件夹", "in the way");

    h.convert();

    std::map<std::string, std::string> steps;
    for (const auto& p : h.view.problems) {
        EXPECT_FALSE(p.reason.empty()) << p.file;
        steps[p.file] = p.step;
    }
    EXPECT_EQ(steps, (std::map<std::string, std::string>{{corrupt, "解压"},
                                                         {noGame, "查找游戏"},
                                                         {good, "移出"}}));
    // The corrupt package ends at its extraction and stays where it was.
    bool corruptNamed = false;
    for (const auto& p : h.view.problems)
        if (p.file == corrupt && p.step == "解压") corruptNamed = true;
    EXPECT_TRUE(corruptNamed);
    EXPECT_EQ(readFile(corrupt), "this is no archive");
    EXPECT_EQ(h.finalMessage(), "0 个vpk处理完成");

    // A batch with nothing to report shows nothing.
    fs::removeFile(h.dir / "src完成转换vpk文件夹");
    fs::removeTree(h.src);
    fs::makeDir(h.src);
    writeZip(h.src + "/GOOD.vpk", entriesOf(gameFiles()));
    h.convert();
    EXPECT_TRUE(h.view.problems.empty());
    EXPECT_EQ(h.finalMessage(), "1 个vpk处理完成");
}

// A file is counted once, as what became of it: a stop outranks a failure
// listed before or after it (the file was cut short, not merely failed), a
// note never makes a file unfinished, and a file never started stays apart.
// The report row of each says the same.
TEST(BatchReportTest, EachFileIsCountedAsWhatBecameOfIt) {
    const std::string a = "/src/A.vpk", b = "/src/B.vpk", c = "/src/C.vpk", d = "/src/D.vpk";
    struct Case {
        const char* name;
        std::vector<FileProblem> problems;
        const char* summary;
        const char* outcomeOfA;
    };
    const Case cases[] = {
        {"a failure, then a stop",
         {{a, "打包dlc", "无法写入 /save/A/A/addcont.zip"}, {a, "扫描模块", kStopped}},
         "1 个文件未完成：1 个被停止中断",
         "已停止"},
        {"a stop, then a failure",
         {{a, "解压", kStoppedAndRemoved}, {a, "移出", "无法移动到 /done/A.VPK"}},
         "1 个文件未完成：1 个被停止中断",
         "已停止"},
        {"two failures", {{a, "打包dlc", "x"}, {a, "移出", "y"}}, "1 个文件未完成", "未完成"},
        {"a note beside a stop",
         {{a, kInstallRulesStep, "掌机可能拒绝安装", true}, {a, "扫描模块", kStopped}},
         "1 个文件未完成：1 个被停止中断",
         "已停止"},
        {"one of each",
         {{a, "打包dlc", "x"},
          {a, "扫描模块", kStopped},
          {b, "解压", "文件不完整"},
          {c, kNotStartedStep, kNotStartedReason},
          {d, kInstallRulesStep, "掌机可能拒绝安装", true}},
         "3 个文件未完成：1 个出错，1 个被停止中断，1 个未开始；1 个已完成的文件需要留意",
         "已停止"},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        EXPECT_EQ(problemSummary(k.problems, "未完成"), k.summary);
        const auto rows = reportRows({FileOutcome{a}}, k.problems);
        ASSERT_FALSE(rows.empty());
        EXPECT_EQ(rows[0].outcome, k.outcomeOfA);
    }
}

}  // namespace
}  // namespace kestrow::convert::test
