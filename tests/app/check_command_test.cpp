// kestrow check: one line per package, the summary, and the exit code that
// tells a script whether any package is damaged.
#include <gtest/gtest.h>

#include "fixtures/run_program.h"
#include "fixtures/sfo_builder.h"
#include "fixtures/temp_dir.h"
#include "fixtures/vpk_builder.h"

namespace kestrow::app {
namespace {

class CheckCommandTest : public ::testing::Test {
protected:
    test::TempDir dir;
    std::string app = test::makeProgramFolder(dir / "app");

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
    EXPECT_NE(r.out.find(dir / "src/A.vpk: 正常\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find(dir / "src/sub/B.vpk: 正常\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("2 个包检查完成，0 个有问题\n"), std::string::npos) << r.out;
}

TEST_F(CheckCommandTest, ADamagedPackageIsNamedWithItsProblemAndExitsOne) {
    dir.mkdir("src");
    vpk("src/A.vpk", "PCSE00001");
    vpk("src/B.vpk", "PCSE001");
    dir.write("src/C.zip", "not checked without --archives");
    auto r = run({dir / "src"});
    EXPECT_EQ(r.exitCode, 1) << r.err;
    EXPECT_NE(r.out.find(dir / "src/B.vpk: TITLE_ID 格式不对：“PCSE001”\n"), std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("2 个包检查完成，1 个有问题\n"), std::string::npos) << r.out;

    auto one = run({dir / "src/C.zip", "--archives"});
    EXPECT_EQ(one.exitCode, 1);
    EXPECT_NE(one.out.find(dir / "src/C.zip: 不是 ZIP 文件"), std::string::npos) << one.out;
}

TEST_F(CheckCommandTest, UsageErrorsExitTwo) {
    dir.write("notes.txt", "x");
    for (const auto& args : std::vector<std::vector<std::string>>{
             {}, {dir / "missing"}, {dir / "notes.txt"}, {dir.path(), "--bogus"}, {"a", "b"}}) {
        auto r = run(args);
        EXPECT_EQ(r.exitCode, 2) << (args.empty() ? "" : args[0]);
        EXPECT_FALSE(r.err.empty());
    }
}

}  // namespace
}  // namespace kestrow::app
