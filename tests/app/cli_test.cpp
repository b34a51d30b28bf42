// The command line: usage errors and a convert batch over a folder.
#include <gtest/gtest.h>

#include "fixtures/run_program.h"
#include "fixtures/temp_dir.h"
#include "services/fs.h"

namespace kestrow::app {
namespace {

TEST(CommandLineTest, UsageErrorsExitTwoWithAMessageOnStderr) {
    test::TempDir dir;
    const std::vector<std::vector<std::string>> cases = {
        {"convert"},
        {"convert", dir.path()},
        {"convert", dir.path(), dir.path(), "--no-such-flag"},
        {"convert", dir.path(), dir.path(), "--patch"},
        {"convert", dir.path(), dir.path(), "extra"},
        {"no-such-command"},
        {"--program-folder"},
    };
    for (const auto& c : cases) {
        std::vector<std::string> argv{test::kestrowExe()};
        argv.insert(argv.end(), c.begin(), c.end());
        auto r = test::runProgram(argv);
        EXPECT_EQ(r.exitCode, 2) << c.back();
        EXPECT_FALSE(r.err.empty()) << c.back();
        EXPECT_EQ(r.out, "") << c.back();
    }
}

TEST(CommandLineTest, ConvertPrintsTheWindowsTextsAndDoesNotStoreFolders) {
    test::TempDir dir;
    std::string app = test::makeProgramFolder(dir / "app");
    std::string before = test::readFile(app + "/bin/Ver.ini");
    dir.write("src/a.txt", "x");
    dir.mkdir("save");

    auto r = test::runProgram({test::kestrowExe(), "--program-folder", app, "convert",
                               dir / "src", dir / "save"});
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.out, "完成数/总数:0/0\n0 个vpk处理完成\n");
    EXPECT_EQ(test::readFile(app + "/bin/Ver.ini"), before);

    r = test::runProgram({test::kestrowExe(), "--program-folder", app, "convert", "", dir / "save"});
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.out, "没有设置vpk目录!\n");

    r = test::runProgram({test::kestrowExe(), "--program-folder", app, "convert", dir / "src/a.txt",
                          dir / "save"});
    EXPECT_EQ(r.out, " 不是vpk文件\n");
}

}  // namespace
}  // namespace kestrow::app
