// kestrow content-manager and convert --content-manager with qcma's
// settings file in a configuration folder of the test's own.
#include <gtest/gtest.h>

#include <cstdlib>

#include "fixtures/run_program.h"
#include "fixtures/sfo_builder.h"
#include "fixtures/stored_zip.h"
#include "fixtures/temp_dir.h"
#include "services/content_manager.h"
#include "services/fs.h"

namespace kestrow::app {
namespace {

#ifndef _WIN32
// The programs the test starts read the settings below dir: qcma.conf in
// XDG_CONFIG_HOME, the default folder in HOME.
class ContentManagerCommandTest : public ::testing::Test {
protected:
    // Must stay the first member: app is initialized from it, and members are initialized in the
    // order they are declared.
    test::TempDir dir;
    std::string app = test::makeProgramFolder(dir / "app");
    // Read while the fixture is constructed, before SetUp changes HOME. The fallback is needed
    // because a std::string cannot be made from a null pointer.
    std::string oldHome = std::getenv("HOME") ? std::getenv("HOME") : "";
    void SetUp() override {
        ::setenv("XDG_CONFIG_HOME", (dir / "config").c_str(), 1);
        ::setenv("HOME", (dir / "home").c_str(), 1);
    }
    // googletest calls this after a failed ASSERT in the test body too, so the next test does not
    // inherit these folders.
    void TearDown() override {
        ::unsetenv("XDG_CONFIG_HOME");
        ::setenv("HOME", oldHome.c_str(), 1);
    }
    // Writes the settings but does not create the Vita folder they point to; a test that needs the
    // account's folder makes it itself.
    void qcma(const std::string& account) {
        dir.write("config/codestation/qcma.conf",
                  "[General]\nappsPath=" + (dir / "Vita") + "\nlastAccountId=" + account + "\n");
    }
    test::ProgramResult run(std::vector<std::string> args) {
        std::vector<std::string> argv{test::kestrowExe(), "--program-folder", app};
        argv.insert(argv.end(), args.begin(), args.end());
        return test::runProgram(argv);
    }
    // Writes the same package again on each call, so a test may call it for every run. It returns
    // the folder, not the package.
    std::string source() {
        dir.write("src/GAME.vpk",
                  test::makeStoredZip({{"eboot.bin", "SCE"},
                                       {"sce_sys/param.sfo", test::appSfo("PCSE00001", "Game")}}));
        return dir / "src";
    }
};

TEST_F(ContentManagerCommandTest, ConvertsIntoTheFolderOfTheLastAccount) {
    qcma("0a1b2c3d4e5f6789");
    // The last part of the path must equal lastAccountId, since that is how the settings lead to
    // this folder.
    const std::string folder = dir.mkdir("Vita/PSAVEDATA/0a1b2c3d4e5f6789");
    auto r = run({"content-manager"});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    // Compares the beginning only; the path of the settings file follows it.
    EXPECT_EQ(r.out.rfind(folder + "（qcma，账号 0a1b2c3d4e5f6789，读自qcma 的设置文件 ", 0), 0u)
        << r.out;

    r = run({"convert", source(), "--content-manager"});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    // Both folder levels are named after GAME.vpk, not after the title ID PCSE00001.
    EXPECT_TRUE(fs::isFile(folder + "/GAME/GAME/eboot.bin"));
    EXPECT_TRUE(fs::isFile(folder + "/GAME/PARAM.SFO"));  // this folder tells case apart
    // The newline in the search text ties the two messages together: the hint about refreshing the
    // database must follow the count directly.
    EXPECT_NE(r.out.find("1 个vpk处理完成\n在内容管理助手中刷新数据库后，这 1 项会出现在掌机上"),
              std::string::npos)
        << r.out;
}

TEST_F(ContentManagerCommandTest, NoFolderIsSaidInsteadOfGuessed) {
    const struct {
        const char* name;
        std::string account;  // "" for no settings at all
        std::string reason;
    } cases[] = {
        {"never connected", "ffffffffffffffff", contentmanager::kNotConnected},
        {"nothing set", "", "找不到内容管理助手"},
    };
    for (const auto& c : cases) {
        // Clears the settings of the round before, so that the case with an empty account really
        // runs without any.
        fs::removeTree(dir / "config");
        if (!c.account.empty()) qcma(c.account);
        auto r = run({"content-manager"});
        EXPECT_EQ(r.exitCode, 1) << c.name;
        EXPECT_EQ(r.out, "") << c.name;
        EXPECT_NE(r.err.find(c.reason), std::string::npos) << c.name << ": " << r.err;
        r = run({"convert", source(), "--content-manager"});
        EXPECT_EQ(r.exitCode, 1) << c.name;
        EXPECT_NE(r.err.find(c.reason), std::string::npos) << c.name << ": " << r.err;
        // Neither command may create the folder it could not find.
        EXPECT_FALSE(fs::exists(dir / "Vita/PSAVEDATA")) << c.name;
    }
    // Two accounts in the default folder: the command lists both, convert
    // asks for the one meant.
    fs::removeTree(dir / "config");
    // With the settings gone, the program looks in the default folder below HOME, which SetUp
    // placed inside dir.
    dir.mkdir("home/PS Vita/PSAVEDATA/1111111111111111");
    dir.mkdir("home/PS Vita/PSAVEDATA/0000000000000000");
    // Listing needs no choice between the accounts, so this succeeds, while the convert below has
    // to refuse with 1.
    auto r = run({"content-manager"});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_NE(r.out.find(contentmanager::kNoAccountName), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("1111111111111111"), std::string::npos) << r.out;
    r = run({"convert", source(), "--content-manager"});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_NE(r.err.find("2 个账号的文件夹"), std::string::npos) << r.err;
}

TEST_F(ContentManagerCommandTest, SaveRootAndTheOptionAreOneOrTheOther) {
    // The settings are in place so that the second case, which names no save root, shows that
    // convert does not turn to them unasked.
    qcma("0a1b2c3d4e5f6789");
    // In turn: both destinations, neither of them, and a word too many for content-manager.
    for (const auto& args :
         {std::vector<std::string>{"convert", source(), dir / "save", "--content-manager"},
          std::vector<std::string>{"convert", source()},
          std::vector<std::string>{"content-manager", "extra"}}) {
        const auto r = run(args);
        EXPECT_EQ(r.exitCode, 2) << args.back() << ": " << r.err;
    }
}
#endif

}  // namespace
}  // namespace kestrow::app
