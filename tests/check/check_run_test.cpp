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
#include "fixtures/temp_dir.h"
#include "fixtures/vpk_builder.h"
#include "services/fs.h"

namespace kestrow::check {
namespace {

std::string gameVpk() {
    return test::zipBytes(
        {{"sce_sys/param.sfo", test::appSfo("PCSE00001", "Game")}, {"eboot.bin", "SCE"}});
}

// Runs body on a thread of its own and gives it 20 s. A body that opened
// one of the FIFOs for reading waits there for a writer: they are then
// opened for writing until it ends, and false comes back.
bool endsInTime(const std::function<void()>& body, const std::vector<std::string>& fifos) {
    auto done = std::async(std::launch::async, body);
    if (done.wait_for(std::chrono::seconds(20)) == std::future_status::ready) return true;
    while (done.wait_for(std::chrono::milliseconds(50)) != std::future_status::ready)
        for (const auto& f : fifos)
            if (int fd = ::open(f.c_str(), O_WRONLY | O_NONBLOCK); fd >= 0) ::close(fd);
    return false;
}

// Folders nested below at until a path is longer than PATH_MAX (mkdir -p and
// rm -rf reach them; no single call on the path does). near: the deepest
// folder whose path still fits; far: its subfolder.
struct DeepTree {
    std::string root, near, far;
    bool made = false;
    explicit DeepTree(const std::string& at) : root(at + "/deep") {
        const std::string level(200, 'd');
        near = root;
        while (near.size() + 1 + level.size() < PATH_MAX) near += "/" + level;
        far = near + "/" + level;
        made = test::shell("mkdir -p '" + far + "'");
    }
    ~DeepTree() { test::shell("rm -rf '" + root + "'"); }
};

class RecordingView : public CheckView {
public:
    void addVerdict(const Verdict& v) override { paths.push_back(v.path); }
    std::vector<std::string> paths;
};

// A FIFO named as a package, a RAR set whose second volume is one, and
// folders too deep to enter: each is listed with its reason, none is opened,
// and the sound package beside them is checked.
TEST(CheckWalk, PassesOverWhatItMustNotOpenAndSaysWhy) {
    test::TempDir dir;
    const std::string sound = dir.write("src/A.vpk", gameVpk());
    const std::string fifo = dir / "src/sub/x.vpk";
    dir.mkdir("src/sub");
    const std::string set =
        dir.write("src/GAME.part1.rar", test::makeRar5Volumes({{"eboot.bin", "SCE"}}, 2)[0]);
    const std::string volume = dir / "src/GAME.part2.rar";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    ASSERT_EQ(::mkfifo(volume.c_str(), 0600), 0);
    DeepTree deep(dir / "src");
    ASSERT_TRUE(deep.made);

    std::vector<std::string> packages;
    std::vector<FileProblem> passed;
    ASSERT_TRUE(
        endsInTime([&] { packages = packagesOf(dir / "src", true, &passed); }, {fifo, volume}))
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
    ASSERT_TRUE(endsInTime([&] { packages = packagesOf(fifo, false, &passed); }, {fifo}));
    EXPECT_TRUE(packages.empty());
    ASSERT_EQ(passed.size(), 1u);
    EXPECT_EQ(passed[0].reason, "不是普通文件，已跳过");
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
