// How the program starts on Linux: kestrow runs the commands without Qt and
// becomes the windowed program beside it (kestrow-gui) for the windows and
// for the one command that needs Qt; libcrypto waits for the first hash.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "fixtures/rar_writer.h"
#include "fixtures/run_program.h"
#include "fixtures/sfo_builder.h"
#include "fixtures/temp_dir.h"
#include "fixtures/vpk_builder.h"
#include "services/fs.h"

namespace kestrow::app {
namespace {

#ifdef _WIN32
TEST(ProgramStart, OnLinuxOnly) {
    GTEST_SKIP() << "Windows has kestrow.exe and kestrow.com, both with the windows";
}
#else

// The shared libraries the dynamic loader would load for program, one a line.
std::string loadedLibraries(const std::string& program) {
    test::setEnv("LD_TRACE_LOADED_OBJECTS", "1");
    const auto r = test::runProgram({program, "--version"});
    test::setEnv("LD_TRACE_LOADED_OBJECTS", nullptr);
    return r.out;
}

// Loaded at start by neither program: libcrypto comes when the first
// package is hashed (the report and manifest tests hash through it).
TEST(ProgramStart, TheCommandLineLoadsNoQtAndNeitherLoadsLibcrypto) {
    const std::string commandLine = loadedLibraries(test::kestrowExe());
    const std::string windowed = loadedLibraries(fs::parentOf(test::kestrowExe()) + "/kestrow-gui");
    ASSERT_NE(commandLine.find("libc.so"), std::string::npos) << commandLine;
    EXPECT_EQ(commandLine.find("libQt6"), std::string::npos) << commandLine;
    EXPECT_EQ(commandLine.find("libcrypto"), std::string::npos) << commandLine;
    // The trace sees Qt where it is loaded.
    EXPECT_NE(windowed.find("libQt6Widgets"), std::string::npos) << windowed;
    EXPECT_EQ(windowed.find("libcrypto"), std::string::npos) << windowed;
}

// libarchive (and the eleven libraries behind it) is not loaded at the
// command line's start either, but at its first call: RAR archives, which
// only libarchive reads, still check and convert, and a damaged one fails
// with libarchive's reason.
TEST(ProgramStart, TheCommandLineLoadsLibarchiveAtItsFirstCall) {
    const std::string commandLine = loadedLibraries(test::kestrowExe());
    ASSERT_NE(commandLine.find("libc.so"), std::string::npos) << commandLine;
    EXPECT_EQ(commandLine.find("libarchive"), std::string::npos) << commandLine;
    EXPECT_EQ(commandLine.find("libxml2"), std::string::npos) << commandLine;

    test::TempDir dir;
    const std::string app = test::makeProgramFolder(dir / "app");
    const std::vector<test::RarEntry> game = {
        {"sce_sys/param.sfo", test::appSfo("PCSE00000", "Some Game")},
        {"sce_sys/icon0.png", "ICON0"},
        {"eboot.bin", test::moduleBytes(4096)},
    };
    dir.write("src/GAME.rar", test::makeRar5(game));
    std::string cut = test::makeRar4(game);
    cut[cut.size() / 2] ^= 0x55;
    dir.write("src/BROKEN.rar", cut);

    auto r = test::runProgram(
        {test::kestrowExe(), "--program-folder", app, "check", dir / "src/GAME.rar", "--archives"});
    EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
    EXPECT_NE(r.out.find("1 个包检查完成，0 个有问题"), std::string::npos) << r.out;

    dir.mkdir("save");
    r = test::runProgram({test::kestrowExe(), "--program-folder", app, "convert", dir / "src",
                          dir / "save", "--archives", "--background"});
    EXPECT_NE(r.out.find("1 个vpk处理完成"), std::string::npos) << r.out << r.err;
    EXPECT_TRUE(fs::isFile(dir / "save/GAME/GAME/eboot.bin")) << r.out << r.err;
    EXPECT_NE(r.err.find("BROKEN.rar: 解压: "), std::string::npos) << r.err;
    EXPECT_FALSE(fs::exists(dir / "save/BROKEN"));
}

// A copy of kestrow in a folder of its own, beside a stand-in for the
// windowed program that prints how it was started and exits with 7.
class HandOver : public ::testing::Test {
protected:
    void SetUp() override {
        std::filesystem::copy_file(test::kestrowExe(), program_);
        app_ = test::makeProgramFolder(tmp_ / "app");
    }
    void placeStandIn() {
        const std::string path = tmp_.write("bin/kestrow-gui",
                                            "#!/bin/sh\n"
                                            "printf '%s\\n' \"$0\" \"$@\"\n"
                                            "exit 7\n");
        std::filesystem::permissions(path, std::filesystem::perms::owner_exec,
                                     std::filesystem::perm_options::add);
    }
    test::TempDir tmp_;
    std::string program_ = tmp_.mkdir("bin") + "/kestrow";
    std::string app_;
};

TEST_F(HandOver, TheWindowsAndTheTableUpdateRunInTheWindowedProgram) {
    placeStandIn();
    const std::vector<std::vector<std::string>> cases = {
        {"--program-folder", app_},
        {"--program-folder", app_, "update-table"},
        {"update-table"},
    };
    for (const auto& args : cases) {
        std::vector<std::string> argv{program_};
        argv.insert(argv.end(), args.begin(), args.end());
        const auto r = test::runProgram(argv);
        std::string expected = tmp_ / "bin/kestrow-gui\n";
        for (const auto& a : args) expected += a + "\n";
        EXPECT_EQ(r.out, expected) << args.size();
        EXPECT_EQ(r.exitCode, 7) << args.size();
    }
    // Every other command, help and usage errors stay with the command line.
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"--version"},
          {"update-table", "--help"},
          {"no-such-command"},
          {"--program-folder", app_, "classify", tmp_.mkdir("none"), tmp_ / "classes"}}) {
        std::vector<std::string> argv{program_};
        argv.insert(argv.end(), args.begin(), args.end());
        const auto r = test::runProgram(argv);
        EXPECT_EQ(r.out.find("kestrow-gui"), std::string::npos) << args.back() << r.out;
        EXPECT_NE(r.exitCode, 7) << args.back();
    }
}

TEST_F(HandOver, AMissingWindowedProgramIsSaid) {
    const auto r = test::runProgram({program_, "--program-folder", app_});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_NE(r.err.find("无法启动窗口程序 " + tmp_ / "bin/kestrow-gui"), std::string::npos)
        << r.err;
}

#endif

}  // namespace
}  // namespace kestrow::app
