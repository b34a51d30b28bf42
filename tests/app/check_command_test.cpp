// kestrow check: one line per package, the summary, and the exit code that
// tells a script whether any package is damaged.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <functional>
#include <regex>
#include <sstream>

#include "check/check_cli.h"
#include "fixtures/fake_platform.h"
#include "fixtures/run_program.h"
#include "fixtures/sfo_builder.h"
#include "fixtures/temp_dir.h"
#include "fixtures/vpk_builder.h"
#include "platform/path_rules.h"
#include "services/fs.h"

namespace kestrow::app {
namespace {

class CheckCommandTest : public ::testing::Test {
protected:
    test::TempDir dir;
    std::string app = test::makeProgramFolder(dir / "app");

    // The path of rel as the check prints it: with the system's separators.
    std::string shown(const std::string& rel) const { return platform::displayPath(dir / rel); }

    test::ProgramResult run(std::vector<std::string> args) {
        std::vector<std::string> argv{test::kestrowExe(), "--program-folder", app, "check"};
        argv.insert(argv.end(), args.begin(), args.end());
        return test::runProgram(argv);
    }
    void vpk(const std::string& rel, const std::string& titleId) {
        test::writeZip(dir / rel, {{"sce_sys/param.sfo", test::appSfo(titleId, "Game")},
                                   {"eboot.bin", "SCE"}});
    }
};

TEST_F(CheckCommandTest, SoundPackagesExitZero) {
    dir.mkdir("src/sub");
    vpk("src/A.vpk", "PCSE00001");
    vpk("src/sub/B.vpk", "PCSB00002");
    auto r = run({dir / "src"});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_NE(r.out.find(shown("src/A.vpk") + ": 正常\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find(shown("src/sub/B.vpk") + ": 正常\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("2 个包检查完成，0 个有问题\n"), std::string::npos) << r.out;
}

// The firmware and the save root come from the command line; a version
// that is none is a usage error, a save root that is no folder cannot run.
TEST_F(CheckCommandTest, FirmwareAndSaveRootAreTakenFromTheCommandLine) {
    dir.mkdir("src");
    test::writeZip(dir / "src/A.vpk",
                   {{"sce_sys/param.sfo",
                     test::appSfo("PCSE00001", "Game",
                                  {.extraU32 = {{"PSP2_SYSTEM_VER", 0x03680000}}})},
                    {"eboot.bin", "SCE"}});
    dir.write("save/X/X/sce_sys/param.sfo", test::appSfo("PCSE00001", "Game"));
    auto r = run({dir / "src", "--firmware", "3.65", "--save-root", dir / "save"});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_NE(r.out.find(shown("src/A.vpk") +
                         ": 警告：需要系统版本 3.68，高于设定的 3.65；警告：与存档目录中的 " +
                         shown("save/X/X") + " 的 TITLE_ID 相同"),
              std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("1 个包检查完成，0 个有问题，1 个有警告\n"), std::string::npos) << r.out;

    EXPECT_EQ(run({dir / "src", "--firmware", "new"}).exitCode, 2);
    EXPECT_EQ(run({dir / "src", "--save-root", dir / "nowhere"}).exitCode, 1);
}

TEST_F(CheckCommandTest, ADamagedPackageIsNamedWithItsProblemAndExitsOne) {
    dir.mkdir("src");
    vpk("src/A.vpk", "PCSE00001");
    vpk("src/B.vpk", "PCSE001");
    dir.write("src/C.zip", "not checked without --archives");
    auto r = run({dir / "src"});
    EXPECT_EQ(r.exitCode, 1) << r.err;
    EXPECT_NE(r.out.find(shown("src/B.vpk") +
                         ": 错误：TITLE_ID 必须是 9 "
                         "个大写字母或数字：“PCSE001”（掌机报错 0xF0030000）\n"),
              std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("2 个包检查完成，1 个有问题\n"), std::string::npos) << r.out;

    auto one = run({dir / "src/C.zip", "--archives"});
    EXPECT_EQ(one.exitCode, 1);
    EXPECT_NE(one.out.find(shown("src/C.zip") + ": 错误：不是 ZIP 文件"), std::string::npos)
        << one.out;
}

// A usage error exits with 2; a SOURCE the check cannot run on (nothing of
// that name, no package) with 1, as --help says.
TEST_F(CheckCommandTest, UsageErrorsExitTwoAndASourceItCannotCheckOne) {
    dir.write("notes.txt", "x");
    const std::pair<std::vector<std::string>, int> cases[] = {
        {{}, 2},
        {{dir.path(), "--bogus"}, 2},
        {{"a", "b"}, 2},
        {{dir / "missing"}, 1},
        {{dir / "notes.txt"}, 1},
    };
    for (const auto& [args, code] : cases) {
        auto r = run(args);
        EXPECT_EQ(r.exitCode, code) << (args.empty() ? "" : args[0]);
        EXPECT_FALSE(r.err.empty());
        EXPECT_EQ(r.out, "");
    }
    EXPECT_EQ(run({dir / "missing"}).err,
              "kestrow check: 找不到 " + platform::displayPath(dir / "missing") + "\n");
}

// A FIFO named as a package is listed on standard error with its reason and
// never opened (the run is bounded: timeout ends a check that waits on it);
// a package passed over is not known to be sound, so the exit code is 1.
TEST_F(CheckCommandTest, AFifoNamedAsAPackageIsListedAndNeverOpened) {
#ifdef _WIN32
    GTEST_SKIP() << "needs a FIFO, which Windows has not";
#else
    dir.mkdir("src");
    vpk("src/A.vpk", "PCSE00001");
    const std::string fifo = dir / "src/x.vpk";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    std::vector<std::string> argv{"/usr/bin/timeout", "20", test::kestrowExe(),
                                  "--program-folder", app,  "check",
                                  dir / "src"};
    auto r = test::runProgram(argv);
    ASSERT_NE(r.exitCode, 124) << "the check opened the FIFO";
    EXPECT_EQ(r.exitCode, 1) << r.err;
    EXPECT_EQ(r.err, fifo + ": 检查: 不是普通文件，已跳过\n1 个文件未检查\n");
    EXPECT_NE(r.out.find("1 个包检查完成，0 个有问题\n"), std::string::npos) << r.out;
#endif
}

// Ctrl+C (the command line's interrupt hook, run here at the check's first
// wait) ends the check in order: the stop words, the packages it did not
// check on standard error as convert lists them, and 130.
TEST_F(CheckCommandTest, AStoppedCheckSaysSoAndListsWhatItDidNotCheck) {
    dir.mkdir("src");
    // Each its own TITLE_ID: a shared one would add warnings to the summary.
    for (int i = 0; i < 150; ++i) {
        const std::string n = std::to_string(i);
        vpk("src/G" + n + ".vpk", "PCSE" + std::string(5 - n.size(), '0') + n);
    }
    test::FakePlatform fake;
    fake.pump.sleep = false;
    std::function<void()> interrupt;
    fake.pump.onWait = [&](int) {
        if (interrupt) interrupt();
    };
    std::ostringstream out, err;
    cli::Console console{app, fake.platform, out, err, false, &interrupt};
    EXPECT_EQ(check::runCheckCommand(console, {dir / "src"}), cli::kInterruptedExit);
    std::smatch m;
    const std::string text = out.str();
    ASSERT_TRUE(
        std::regex_search(text, m,
                          std::regex("\n?已停止：([0-9]+) 个包检查完成，([0-9]+) 个有问题\n$")))
        << text;
    const int checked = std::stoi(m[1]);
    EXPECT_LT(checked, 150);
    const std::string listed = err.str();
    EXPECT_NE(listed.find(": 未开始: 批次已停止，未处理\n"), std::string::npos) << listed;
    std::istringstream lines(listed);
    int unchecked = 0;
    for (std::string line; std::getline(lines, line);)
        if (line.find(shown("src/G")) == 0) ++unchecked;
    EXPECT_EQ(checked + unchecked, 150) << listed;
    EXPECT_NE(listed.find(std::to_string(unchecked) + " 个文件未检查："), std::string::npos)
        << listed;
}

// A save root holding what `convert` made of these very packages: each is
// told where it went (a hint), not warned of as a clash; another package
// with one of their TITLE_IDs but a param.sfo of its own still is, and so
// is a package whose game in the save root was changed since.
TEST_F(CheckCommandTest, ASaveRootHoldingThePackagesOwnConversionIsNoClash) {
    dir.mkdir("src");
    vpk("src/A.vpk", "PCSE00001");
    vpk("src/B.vpk", "PCSE00002");
    const std::string save = dir.mkdir("save");
    const auto converted = test::runProgram(
        {test::kestrowExe(), "--program-folder", app, "convert", dir / "src", save});
    ASSERT_EQ(converted.exitCode, 0) << converted.err;
    ASSERT_TRUE(fs::isFile(save + "/A/A/sce_sys/param.sfo"));
    dir.mkdir("other");
    test::writeZip(dir / "other/A2.vpk",
                   {{"sce_sys/param.sfo", test::appSfo("PCSE00001", "Another Game")},
                    {"eboot.bin", "SCE"}});
    // B's game in the save root is not what B.vpk holds any more.
    dir.write("save/B/B/sce_sys/param.sfo", test::appSfo("PCSE00002", "Changed"));

    auto r = run({dir / "src", "--save-root", save});
    EXPECT_NE(r.out.find(shown("src/A.vpk") + ": 正常（提示：已转换到 " + shown("save/A/A") +
                         "）\n"),
              std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find(shown("src/B.vpk") + ": 警告：与存档目录中的 " + shown("save/B/B") +
                         " 的 TITLE_ID 相同（PCSE00002）"),
              std::string::npos)
        << r.out;
    r = run({dir / "other", "--save-root", save});
    EXPECT_NE(r.out.find(shown("other/A2.vpk") + ": 警告：与存档目录中的 " + shown("save/A/A") +
                         " 的 TITLE_ID 相同（PCSE00001）"),
              std::string::npos)
        << r.out;
}

}  // namespace
}  // namespace kestrow::app
