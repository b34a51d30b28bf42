// How the program starts on Linux: kestrow runs the commands without Qt and
// becomes the windowed program beside it (kestrow-gui) for the windows and
// for the one command that needs Qt; libcrypto waits for the first hash.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "fixtures/run_program.h"
#include "fixtures/temp_dir.h"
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
