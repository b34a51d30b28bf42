#include "services/tool_runner.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <vector>

#include "fixtures/fake_platform.h"
#include "fixtures/run_program.h"
#include "fixtures/temp_dir.h"
#include "platform/system_process.h"
#include "services/fs.h"

namespace kestrow {
namespace {

using runner::splitCommandLine;
using runner::ToolRunner;

struct SplitCase {
    std::string line;
    std::vector<std::string> argv;
};

TEST(SplitCommandLine, QuotesSpacesAndProgramPath) {
    const std::vector<SplitCase> cases = {
        {"", {}},
        {"   ", {}},
        {"prog  a   b", {"prog", "a", "b"}},
        {"\"a b\" c", {"a b", "c"}},
        {"a\"b c\"d e", {"ab cd", "e"}},
        {"prog \"\" x", {"prog", "", "x"}},
        // The classification's form: the tool name ends in a space inside quotes.
        {"\"/app/bin/7zz \" e \"/v/My Game.vpk\" -y -o\"/app/sce_sys\" sce_sys/param.sfo",
         {"/app/bin/7zz", "e", "/v/My Game.vpk", "-y", "-o/app/sce_sys", "sce_sys/param.sfo"}},
        // Trailing dots and spaces leave the program path only.
        {"\"tool. . \" x. ", {"tool", "x."}},
        {"\"/a/..\" x", {"/a/..", "x"}},
        // The search's form: tool unquoted, password glued to -p.
        {"/app/bin/7zz x \"/app/bin/xzb.zip\" -psecret -y -o\"/app/bin\"",
         {"/app/bin/7zz", "x", "/app/bin/xzb.zip", "-psecret", "-y", "-o/app/bin"}},
        {"prog\tx", {"prog", "x"}},
    };
    for (const auto& c : cases) EXPECT_EQ(splitCommandLine(c.line), c.argv) << c.line;
}

// A launcher whose process answers "running" to a given number of liveness
// tests and is gone after that.
class ScriptedLauncher : public platform::ProcessLauncher {
public:
    int aliveFor = 0;  // -1: forever
    int tests = 0;
    std::vector<std::string> started;
    platform::ProcessId start(const std::vector<std::string>& argv,
                              platform::WindowStyle) override {
        started = argv;
        return 42;
    }
    bool isRunning(platform::ProcessId) override {
        ++tests;
        return aliveFor < 0 || tests <= aliveFor;
    }
    void terminate(platform::ProcessId, bool) override {}
    void terminateAll() override {}
};

TEST(RunAndWait, PollArithmetic) {
    struct Case {
        int aliveFor;
        int timeoutMs;
        int waits;
    };
    const std::vector<Case> cases = {
        {0, -1, 0},                           // ended before the first test: back at once
        {1, -1, 1}, {5, -1, 5}, {-1, 25, 3},  // gives up after 25 / 10 + 1 polls
        {-1, 0, 1}, {-1, 9, 1}, {-1, 10, 2}, {2, 100, 2},
    };
    for (const auto& c : cases) {
        ScriptedLauncher launcher;
        launcher.aliveFor = c.aliveFor;
        test::FakePump pump;
        pump.sleep = false;
        test::FakeToolWindows windows;
        ToolRunner runner(launcher, pump, windows);
        EXPECT_TRUE(runner.RunAndWait("/bin/true", platform::WindowStyle::Hidden, c.timeoutMs));
        EXPECT_EQ(pump.waits, c.waits) << "alive " << c.aliveFor << " timeout " << c.timeoutMs;
    }
}

class RealProcesses : public ::testing::Test, protected test::FakePlatform {
protected:
    ToolRunner runner{launcher, pump, windows};
    test::TempDir tmp;

    ~RealProcesses() override { launcher.terminateAll(); }
};

TEST_F(RealProcesses, ProgramThatCannotStartFailsBeforeWaiting) {
    std::string text = tmp.write("notes.txt", "not a program\n");
    for (const std::string& line :
         {std::string("/no/such/tool x"), "\"" + text + "\" x", "\"" + tmp.path() + "\" x",
          std::string("no-such-program-on-path x")}) {
        pump.waits = 0;
        EXPECT_FALSE(runner.RunAndWait(line, platform::WindowStyle::Hidden, -1)) << line;
        EXPECT_EQ(pump.waits, 0) << line;
        EXPECT_EQ(runner.start(line, platform::WindowStyle::Hidden), 0) << line;
    }
}

// The tools are the test's stand-in program (fixtures/programs), on every
// system alike.
TEST_F(RealProcesses, TimeOutGivesUpAfterThreePollsAndLeavesTheToolRunning) {
    // A launcher that lets the test see the child's id, to end it afterwards.
    struct Spy : platform::ProcessLauncher {
        platform::ProcessLauncher& inner;
        platform::ProcessId last = 0;
        explicit Spy(platform::ProcessLauncher& l) : inner(l) {}
        platform::ProcessId start(const std::vector<std::string>& a,
                                  platform::WindowStyle s) override {
            return last = inner.start(a, s);
        }
        bool isRunning(platform::ProcessId p) override { return inner.isRunning(p); }
        void terminate(platform::ProcessId p, bool h) override { inner.terminate(p, h); }
        void terminateAll() override { inner.terminateAll(); }
    } spy(launcher);
    ToolRunner r(spy, pump, windows);
    EXPECT_TRUE(
        r.RunAndWait(test::standInCommand("wait 60000"), platform::WindowStyle::Hidden, 25));
    EXPECT_EQ(pump.waits, 3);
    ASSERT_NE(spy.last, 0);
    EXPECT_TRUE(launcher.isRunning(spy.last));
    r.stop(spy.last);
    EXPECT_FALSE(launcher.isRunning(spy.last));
}

TEST_F(RealProcesses, ToolsEndWithoutInputAndWithoutBlockingOnOutput) {
    // stdin is empty and stdout/stderr go nowhere: a tool that reads its input
    // or writes a lot ends on its own.
    for (const std::string& line :
         {test::standInCommand("cat"), test::standInCommand("fill 20000000"),
          test::standInCommand("fill 20000000 err")}) {
        pump.waits = 0;
        auto pid = runner.start(line, platform::WindowStyle::Hidden);
        ASSERT_NE(pid, 0) << line;
        for (int i = 0; i < 1000 && launcher.isRunning(pid); ++i) runner.wait(10);
        EXPECT_FALSE(launcher.isRunning(pid)) << line;
    }
}

TEST_F(RealProcesses, ProgramPathsWithSpacesAndTrailingSpace) {
    std::string dir = tmp.mkdir("my  tools/bin");
#ifdef _WIN32
    std::string tool = dir + "/tool.exe";
#else
    std::string tool = dir + "/tool";
#endif
    ASSERT_TRUE(fs::copyFile(test::standIn(), tool));
    struct Case {
        std::string line;
        std::vector<std::string> argv;
    };
    const std::vector<Case> cases = {
        {"\"" + tool + "\" x", {tool, "x"}},
        {"\"" + tool + " \" x", {tool, "x"}},
        // Unquoted, as the search writes it: found as Windows would find it.
        {tool + " x \"y z\"", {tool, "x", "y z"}},
        {tool, {tool}},
    };
    for (const auto& c : cases) {
        ScriptedLauncher scripted;
        ToolRunner r(scripted, pump, windows);
        EXPECT_TRUE(r.RunAndWait(c.line, platform::WindowStyle::Hidden, -1));
        EXPECT_EQ(scripted.started, c.argv) << c.line;
        EXPECT_NE(runner.start(c.line, platform::WindowStyle::Hidden), 0) << c.line;
    }
}

TEST_F(RealProcesses, CancelledWaitEndsTheTool) {
    auto pid = runner.start(test::standInCommand("wait 60000"), platform::WindowStyle::Hidden);
    ASSERT_NE(pid, 0);
    std::atomic<bool> cancel{false};
    pump.onWait = [&](int) {
        if (pump.waits == 3) cancel = true;
    };
    EXPECT_FALSE(runner.waitForExit(pid, &cancel));
    EXPECT_FALSE(launcher.isRunning(pid));
}

TEST_F(RealProcesses, NestedWaitsBothReturnInnerFirst) {
    std::vector<std::string> order;
    pump.onWait = [&](int ms) {
        if (ms != 700) return;
        // A handler that runs during the outer wait and waits itself, once
        // plainly and once for a tool.
        runner.wait(10);
        order.push_back("inner wait");
        EXPECT_TRUE(
            runner.RunAndWait(test::standInCommand("wait 50"), platform::WindowStyle::Hidden, -1));
        order.push_back("inner tool");
    };
    runner.wait(700);
    order.push_back("outer wait");
    EXPECT_EQ(order, (std::vector<std::string>{"inner wait", "inner tool", "outer wait"}));

    // The same the other way round: a handler waits while a tool is polled.
    order.clear();
    bool once = false;
    pump.onWait = [&](int) {
        if (once) return;
        once = true;
        runner.wait(50);
        order.push_back("inner wait");
    };
    EXPECT_TRUE(
        runner.RunAndWait(test::standInCommand("wait 200"), platform::WindowStyle::Hidden, -1));
    order.push_back("outer tool");
    EXPECT_EQ(order, (std::vector<std::string>{"inner wait", "outer tool"}));
}

}  // namespace
}  // namespace kestrow
