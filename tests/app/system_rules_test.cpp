// What the command line does where Linux and Windows differ: paths counted
// and written as each system counts and writes them, a 7-Zip without its
// windowed program, a 7-Zip that cannot start, input from the null device,
// ZIP names in code page 936 and titles the GBK records cannot hold. Each
// case runs alike on both systems (the Windows build under Wine).
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

#include "fixtures/run_program.h"
#include "fixtures/sfo_builder.h"
#include "fixtures/temp_dir.h"
#include "fixtures/tree_listing.h"
#include "fixtures/vpk_builder.h"
#include "platform/path_rules.h"
#include "platform/program_folder.h"
#include "services/fs.h"
#include "services/text_file.h"

namespace kestrow::app {
namespace {

class SystemRulesTest : public ::testing::Test {
protected:
    test::TempDir dir;
    std::string app = test::makeProgramFolder(dir / "app");

    test::ProgramResult run(const std::vector<std::string>& args) {
        return test::runKestrow(app, args);
    }

    // A small game package at rel below the test folder.
    std::string game(const std::string& rel, const std::string& title = "Game") {
        return dir.write(rel,
                         test::zipBytes({{"sce_sys/param.sfo", test::appSfo("PCSE00001", title)},
                                         {"eboot.bin", test::moduleBytes(4096)}}));
    }
};

// A folder of 129 Chinese characters is 129 UTF-16 units on Windows (its
// 289 UTF-8 bytes are no measure there): converted on both systems.
TEST_F(SystemRulesTest, APackageInALongChineseFolderIsConverted) {
    std::string folder = "src/";
    for (int i = 0; i < 40; ++i) folder += "游戏";
    folder += "/分类目录的名字很长";
    game(folder + "/GAME.vpk");
    ASSERT_LT(platform::pathLength(dir / folder), platform::maxPath());
    const std::string save = dir.mkdir("save");
    auto r = run({"convert", dir / "src", save, "--background"});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_NE(r.out.find("1 个vpk处理完成"), std::string::npos) << r.out;
    EXPECT_TRUE(fs::isFile(save + "/GAME/GAME/eboot.bin"));

    auto checked = run({"check", dir / "src"});
    EXPECT_EQ(checked.exitCode, 0) << checked.err;
    EXPECT_NE(checked.out.find("1 个包检查完成，0 个有问题"), std::string::npos) << checked.out;
}

// A SOURCE (or SAVE_ROOT) longer than the system takes is said, with exit
// code 1; it never reads as a folder without packages.
TEST_F(SystemRulesTest, APathLongerThanTheSystemTakesIsSaid) {
    std::string longPath = dir.path();
    while (platform::pathLength(longPath) < platform::maxPath())
        longPath += "/" + std::string(200, 'a');
    const std::string save = dir.mkdir("save");
    const std::string said = "路径过长，系统无法使用：" + platform::displayPath(longPath);
    struct Case {
        std::vector<std::string> args;
        std::string err;
    };
    const Case cases[] = {
        {{"convert", longPath, save, "--background"}, "kestrow convert: " + said + "\n"},
        {{"check", longPath}, "kestrow check: " + said + "\n"},
        {{"classify", longPath, save}, "kestrow classify: " + said + "\n"},
        {{"titles", longPath}, "kestrow titles: " + said + "\n"},
        {{"convert", dir.mkdir("src"), longPath, "--background"},
         "kestrow convert: " + said + "，未开始转换\n"},
    };
    for (const auto& c : cases) {
        auto r = run(c.args);
        EXPECT_EQ(r.exitCode, 1) << c.args[0];
        EXPECT_EQ(r.err, c.err) << c.args[0];
        EXPECT_EQ(r.out, "") << c.args[0];
    }
    EXPECT_TRUE(test::listTree(save).empty());
}

// The paths the program builds are written as the system writes paths, in
// the failure list and in the report, whatever separator the user typed.
TEST_F(SystemRulesTest, PathsAreShownWithTheSystemsSeparators) {
    dir.write("src/sub/BROKEN.vpk", "PK\x03\x04 cut short");
    const std::string save = dir.mkdir("save");
    auto r = run({"convert", dir / "src", save, "--background", "--report", dir / "r.csv"});
    const std::string shown = platform::displayPath(dir / "src/sub/BROKEN.vpk");
#ifdef _WIN32
    EXPECT_EQ(shown.find('/'), std::string::npos) << shown;
#else
    EXPECT_EQ(shown, dir / "src/sub/BROKEN.vpk");
#endif
    EXPECT_EQ(r.err.rfind(shown + ": ", 0), 0u) << r.err;
    const std::string report = test::readFile(dir / "r.csv");
    EXPECT_NE(report.find("\r\n" + shown + ","), std::string::npos) << report;
}

// A failure's reason that names a path names it as the system writes it,
// whatever built the path: a file the command could not read or write, a
// folder a step could not make, a SAVE_ROOT that is not there.
TEST_F(SystemRulesTest, ReasonsNameTheirPathsWithTheSystemsSeparators) {
    const std::string src = dir.mkdir("src");
    game("src/GAME.vpk");
    const std::string nowhere = dir / "no such folder";
    struct Case {
        const char* what;
        std::vector<std::string> args;
        std::function<void(const std::string& save)> before;
        std::string path;  // the path the reason names
        std::string said;  // what precedes it
    };
    const Case cases[] = {
        {"a manifest that cannot be read",
         {"verify", src, nowhere + "/m.txt"},
         {},
         nowhere + "/m.txt",
         "kestrow verify: 无法读取清单 "},
        {"a report that cannot be written",
         {"check", src, "--report", nowhere + "/r.csv"},
         {},
         nowhere + "/r.csv",
         "报告未写入：无法写入 "},
        {"a manifest that cannot be written",
         {"convert", src, "SAVE", "--background", "--manifest", nowhere + "/m.txt"},
         {},
         nowhere + "/m.txt",
         "清单未写入：无法写入 "},
        {"a package folder that cannot be made",
         {"convert", src, "SAVE", "--background"},
         [](const std::string& save) {
             ASSERT_TRUE(textfile::writeWhole(save + "/GAME", "a file"));
         },
         "SAVE/GAME",
         "解压: 无法创建文件夹 "},
        {"a SAVE_ROOT that is not there",
         {"convert", src, nowhere + "/save", "--background"},
         {},
         nowhere + "/save",
         "kestrow convert: "},
    };
    int n = 0;
    for (const auto& c : cases) {
        const std::string save = dir.mkdir("save" + std::to_string(++n));
        auto withSave = [&](std::string text) {
            if (text.starts_with("SAVE")) text.replace(0, 4, save);
            return text;
        };
        std::vector<std::string> args;
        for (const auto& a : c.args) args.push_back(withSave(a));
        if (c.before) c.before(save);
        const std::string shown = platform::displayPath(withSave(c.path));
#ifdef _WIN32
        ASSERT_EQ(shown.find('/'), std::string::npos) << c.what;
#endif
        auto r = run(args);
        EXPECT_NE(r.err.find(c.said + shown), std::string::npos) << c.what << "\n" << r.err;
    }
}

// Input from the null device is no terminal: the question about a missing
// SAVE_ROOT is not asked, and nothing is converted.
TEST_F(SystemRulesTest, InputFromTheNullDeviceIsNoTerminal) {
    game("src/GAME.vpk");
    const std::string save = dir / "missing-save";
    auto r = test::runProgramReading({test::kestrowExe(), "--program-folder", app, "convert",
                                      dir / "src", save, "--background"},
                                     test::kNullDevice);
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.out.find("要创建它"), std::string::npos) << r.out;
    EXPECT_NE(r.err.find("不存在，未开始转换"), std::string::npos) << r.err;
    EXPECT_FALSE(fs::exists(save));
}

// The windowed choice runs the console 7-Zip where no windowed one is there.
TEST_F(SystemRulesTest, TheWindowedChoiceWithoutAWindowed7ZipRunsTheConsoleOne) {
    if (!test::has7zz()) GTEST_SKIP() << "no 7-Zip program";
    ASSERT_TRUE(test::installSevenZip(app));
    fs::removeFile(app + "/bin/7zG.exe");
    game("src/GAME.vpk");
    const std::string save = dir.mkdir("save");
    auto r = run({"convert", dir / "src", save, "--use-7zg", "--background"});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_NE(r.out.find("1 个vpk处理完成"), std::string::npos) << r.out;
    EXPECT_TRUE(fs::isFile(save + "/GAME/GAME/eboot.bin"));
}

// A 7-Zip in bin that cannot be started fails every package at its start:
// each is listed, the cause is said once, and the command exits with 1.
TEST_F(SystemRulesTest, A7ZipThatCannotStartFailsTheBatchOnce) {
    const std::string tool = app + platform::kSevenZipPrograms[0];
    dir.write("app/bin/" + fs::fileName(tool), std::string("\x7F"
                                                           "ELF\x01\x01 no program",
                                                           16));
    std::filesystem::permissions(fs::toPath(tool), std::filesystem::perms::owner_all);
    game("src/A.vpk");
    game("src/B.vpk");
    const std::string save = dir.mkdir("save");
    auto r = run({"convert", dir / "src", save, "--background"});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_NE(r.out.find("0 个vpk处理完成"), std::string::npos) << r.out;
    const std::string cause = "无法启动 bin 中的压缩工具（7-Zip），没有包被转换";
    const auto at = r.err.find(cause);
    EXPECT_NE(at, std::string::npos) << r.err;
    EXPECT_EQ(r.err.find(cause, at + 1), std::string::npos) << r.err;
    for (const char* name : {"A.vpk", "B.vpk"})
        EXPECT_NE(r.err.find(platform::displayPath(dir / "src/") + name +
                             ": 解压: 无法启动压缩工具"),
                  std::string::npos)
            << r.err;
}

// ZIP names in code page 936 without the UTF-8 mark come out alike from
// both engines.
TEST_F(SystemRulesTest, BothEnginesNameCodePage936EntriesAlike) {
    if (!test::has7zz()) GTEST_SKIP() << "no 7-Zip program";
    // Written under ASCII names of the same lengths, which then take the
    // GBK bytes of 存档 and 游戏数据: a name without the UTF-8 mark.
    test::ZipLayout stored;
    stored.store = true;
    std::string bytes = test::makeZip({{"sce_sys/param.sfo", test::appSfo("PCSE00001", "Game")},
                                       {"eboot.bin", test::moduleBytes(4096)},
                                       {"Qz9x/", "", test::ZipEntry::Folder},
                                       {"Qz9x/Wq7vKp3j.bin", "data"}},
                                      stored);
    for (const auto& [from, to] : {std::pair<std::string, std::string>{"Qz9x", "\xB4\xE6\xB5\xB5"},
                                   {"Wq7vKp3j", "\xD3\xCE\xCF\xB7\xCA\xFD\xBE\xDD"}})
        for (auto at = bytes.find(from); at != std::string::npos; at = bytes.find(from, at))
            bytes.replace(at, from.size(), to);
    dir.write("src/GAME.vpk", bytes);
    const std::string sevenZipApp = test::makeProgramFolder(dir / "app7");
    ASSERT_TRUE(test::installSevenZip(sevenZipApp));
    std::vector<std::string> trees;
    for (const std::string& program : {app, sevenZipApp}) {
        const std::string save = dir.mkdir("save-" + fs::fileName(program));
        auto r = test::runProgram({test::kestrowExe(), "--program-folder", program, "convert",
                                   dir / "src", save, "--background"});
        EXPECT_EQ(r.exitCode, 0) << r.err;
        trees.push_back("");
        for (const auto& line : test::listTree(save)) trees.back() += line + "\n";
    }
    EXPECT_NE(trees[0].find("GAME/GAME/存档/游戏数据.bin 4\n"), std::string::npos) << trees[0];
    EXPECT_EQ(trees[1], trees[0]);
}

// A TITLE with characters GBK cannot hold: one "?" for each in the record
// on both systems, and a note that says which title was cut.
TEST_F(SystemRulesTest, ATitleTheRecordCannotHoldIsCutAlikeAndSaid) {
    game("src/GAME.vpk", "游戏😀 Ω한");
    const std::string save = dir.mkdir("save");
    auto r = run({"convert", dir / "src", save, "--background"});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(test::readFile(app + platform::kConversionRecord),
              "PCSE00001 = \xD3\xCE\xCF\xB7? \xA6\xB8?\r\n");
    EXPECT_NE(r.err.find(
                  "记录: TITLE 中有记录文件（GBK）存不下的字符，记录中每个写作“?”：游戏😀 Ω한"),
              std::string::npos)
        << r.err;
}

}  // namespace
}  // namespace kestrow::app
