// The health check's walk and run around the packages: what it passes over
// without opening it, and what a stop leaves unchecked.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <climits>
#include <functional>
#include <future>
#include <set>

#include "check/check_run.h"
#include "fixtures/fake_platform.h"
#include "fixtures/rar_writer.h"
#include "fixtures/run_program.h"
#include "fixtures/sfo_builder.h"
#include "fixtures/special_files.h"
#include "fixtures/temp_dir.h"
#include "fixtures/vpk_builder.h"
#include "services/fs.h"

namespace kestrow::check {
namespace {

std::string gameVpk() {
    return test::zipBytes(
        {{"sce_sys/param.sfo", test::appSfo("PCSE00001", "Game")}, {"eboot.bin", "SCE"}});
}

class RecordingView : public CheckView {
public:
    void addVerdict(const Verdict& v) override { paths.push_back(v.path); }
    std::vector<std::string> paths;
};

// A FIFO named as a package, a RAR set whose second volume is one, and
// folders too deep to enter: each is listed with its reason, none is opened,
// and the sound package beside them is checked.
TEST(CheckWalk, PassesOverWhatItMustNotOpenAndSaysWhy) {
#ifdef _WIN32
    GTEST_SKIP() << "needs a FIFO, which Windows has not";
#else
    test::TempDir dir;
    const std::string sound = dir.write("src/A.vpk", gameVpk());
    const std::string fifo = dir / "src/sub/x.vpk";
    dir.mkdir("src/sub");
    const std::string set =
        dir.write("src/GAME.part1.rar", test::makeRar5Volumes({{"eboot.bin", "SCE"}}, 2)[0]);
    const std::string volume = dir / "src/GAME.part2.rar";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    ASSERT_EQ(::mkfifo(volume.c_str(), 0600), 0);
    test::DeepTree deep(dir / "src");
    ASSERT_TRUE(deep.made);

    std::vector<std::string> packages;
    std::vector<FileProblem> passed;
    ASSERT_TRUE(test::endsInTime([&] { packages = packagesOf(dir / "src", true, &passed); },
                                 {fifo, volume}))
        << "the walk opened a FIFO";
    EXPECT_EQ(packages, std::vector<std::string>{sound});
    std::set<std::tuple<std::string, std::string, std::string>> lines;
    for (const auto& p : passed) lines.insert({p.file, p.step, p.reason});
    EXPECT_EQ(lines, (std::set<std::tuple<std::string, std::string, std::string>>{
                         {fifo, "检查", "不是普通文件，已跳过"},
                         {set, "检查", "分卷 GAME.part2.rar 不是普通文件，已跳过"},
                         {deep.far, "检查", "路径过长，已跳过"}}));

    // Chosen on its own, the FIFO is passed over the same way.
    passed.clear();
    ASSERT_TRUE(test::endsInTime([&] { packages = packagesOf(fifo, false, &passed); }, {fifo}));
    EXPECT_TRUE(packages.empty());
    ASSERT_EQ(passed.size(), 1u);
    EXPECT_EQ(passed[0].reason, "不是普通文件，已跳过");
#endif
}

// After a stop the summary says so, and every package without a verdict is
// listed: cut short by the stop, or never started.
TEST(CheckRun, AStopListsEveryPackageItDidNotCheck) {
    test::TempDir dir;
    const std::string vpk = gameVpk();
    std::vector<std::string> packages;
    for (int i = 0; i < 150; ++i)
        packages.push_back(dir.write("src/G" + std::to_string(i) + ".vpk", vpk));
    test::FakePump pump;
    pump.sleep = false;
    CheckRun run(pump);
    pump.onWait = [&](int) { run.stop(); };
    RecordingView view;
    const CheckSummary s = run.run(packages, view);
    ASSERT_TRUE(s.stopped);
    EXPECT_EQ(summaryLine(s), "已停止：" + std::to_string(s.checked) + " 个包检查完成，" +
                                  std::to_string(s.withProblems) + " 个有问题");
    std::set<std::string> accounted(view.paths.begin(), view.paths.end());
    int notStarted = 0;
    for (const auto& p : s.unchecked) {
        EXPECT_TRUE(accounted.insert(p.file).second) << p.file << " listed twice";
        if (p.step == kNotStartedStep) {
            EXPECT_EQ(p.reason, kNotStartedReason);
            ++notStarted;
        } else {
            EXPECT_EQ(std::make_pair(p.step, p.reason),
                      std::make_pair(std::string(kCheckStep), std::string(kStopped)));
        }
    }
    EXPECT_EQ(accounted, std::set<std::string>(packages.begin(), packages.end()));
    EXPECT_GT(notStarted, 0);

    // A run to its end has nothing unchecked and no stop words.
    pump.onWait = nullptr;
    const CheckSummary whole = run.run({packages[0], packages[1]}, view);
    EXPECT_TRUE(whole.unchecked.empty());
    EXPECT_EQ(summaryLine(whole), "2 个包检查完成，0 个有问题");
}

}  // namespace
}  // namespace kestrow::check
