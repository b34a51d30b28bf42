// The health check's walk and run around the packages: what it passes over
// without opening it, and what a stop leaves unchecked.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <climits>
#include <cstdio>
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
#include "platform/path_rules.h"
#include "services/fs.h"

namespace kestrow::check {
namespace {

// A path as the check's lines show it: with the system's separators.
std::string shown(const std::string& path) { return platform::displayPath(path); }

std::string gameVpk(int n = 1) {
    char id[16];
    std::snprintf(id, sizeof id, "PCSE%05d", n);
    return test::zipBytes({{"sce_sys/param.sfo", test::appSfo(id, "Game")}, {"eboot.bin", "SCE"}});
}

class RecordingView : public CheckView {
public:
    void addVerdict(const Verdict& v) override {
        paths.push_back(v.path);
        lines.push_back(verdictLine(v));
    }
    void updateVerdict(std::size_t index, const Verdict& v) override {
        lines.at(index) = verdictLine(v);
    }
    void setBytes(std::uint64_t done, std::uint64_t total) override {
        bytes.emplace_back(done, total);
    }
    std::vector<std::string> paths, lines;
    std::vector<std::pair<std::uint64_t, std::uint64_t>> bytes;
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
    std::vector<std::string> packages;
    for (int i = 0; i < 150; ++i)
        packages.push_back(dir.write("src/G" + std::to_string(i) + ".vpk", gameVpk(i)));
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

    // A run to its end has nothing unchecked and no stop words; the bytes
    // it tells for its speed grow to the packages' sizes.
    pump.onWait = nullptr;
    view.bytes.clear();
    const CheckSummary whole = run.run({packages[0], packages[1]}, view);
    EXPECT_TRUE(whole.unchecked.empty());
    const std::uint64_t sizes = *fs::fileSize(packages[0]) + *fs::fileSize(packages[1]);
    ASSERT_FALSE(view.bytes.empty());
    EXPECT_EQ(view.bytes.back(), std::make_pair(sizes, sizes));
    for (std::size_t i = 1; i < view.bytes.size(); ++i)
        EXPECT_LE(view.bytes[i - 1].first, view.bytes[i].first);
    EXPECT_EQ(summaryLine(whole), "2 个包检查完成，0 个有问题");
}

// A TITLE_ID that another package of the run has, or a game the save root
// already holds, is warned of with the other's name: on the handheld both
// would install to one place. The firmware set warns of a game that needs a
// newer system.
TEST(CheckRun, ClashesAndFirmwareAreWarnedOf) {
    test::TempDir dir;
    auto vpk = [](const std::string& id, const std::string& title, std::uint32_t system) {
        return test::zipBytes(
            {{"sce_sys/param.sfo",
              test::appSfo(id, title, {.extraU32 = {{"PSP2_SYSTEM_VER", system}}})},
             {"eboot.bin", "SCE"}});
    };
    const std::string a = dir.write("src/A.vpk", vpk("PCSE00001", "One", 0x03600000));
    const std::string b = dir.write("src/B.vpk", vpk("PCSE00001", "Other", 0x03600000));
    const std::string c = dir.write("src/C.vpk", vpk("PCSE00002", "Two", 0x03650000));
    dir.write("save/OLD/OLD/sce_sys/param.sfo", test::appSfo("PCSE00002", "Two"));
    dir.write("save/PCSE00003/sce_sys/param.sfo", test::appSfo("PCSE00003", "Three"));
    dir.write("save/BROKEN/BROKEN/sce_sys/param.sfo", "not a param.sfo");
    test::FakePump pump;
    pump.sleep = false;
    CheckRun run(pump);
    RecordingView view;
    CheckOptions options;
    options.rules.firmware = 0x03600000;
    options.saveRoot = dir / "save";
    const CheckSummary s = run.run({a, b, c}, view, options);
    EXPECT_EQ(view.lines,
              (std::vector<std::string>{
                  shown(a) + ": 警告：与本次检查的 " + shown(b) +
                      " 的 TITLE_ID 相同（PCSE00001）：在掌机上两者会安装到同一位置",
                  shown(b) + ": 警告：与本次检查的 " + shown(a) +
                      " 的 TITLE_ID 相同（PCSE00001）：在掌机上两者会安装到同一位置",
                  shown(c) + ": 警告：需要系统版本 3.65，高于设定的 3.60；警告：与存档目录中的 " +
                      shown(dir / "save/OLD/OLD") +
                      " 的 TITLE_ID 相同（PCSE00002）：在掌机上两者会安装到同一位置"}));
    EXPECT_EQ(summaryLine(s), "3 个包检查完成，0 个有问题，3 个有警告");

    // Without a save root or firmware, only the clash within the run.
    view.lines.clear();
    run.run({a, b, c}, view);
    EXPECT_EQ(view.lines[2], shown(c) + ": 正常");
}

}  // namespace
}  // namespace kestrow::check
