// The 7-Zip engine's command lines and how it runs them, without running 7-Zip.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "archive/engines.h"
#include "archive/seven_zip_engine.h"
#include "fixtures/engines.h"
#include "fixtures/fake_platform.h"
#include "fixtures/temp_dir.h"
#include "services/tool_runner.h"

namespace kestrow {
namespace {

namespace sz = archive::sevenzip;

// Checks the 7-Zip engine with no 7-Zip program at hand. The functions that build command text and
// argument lists are compared with exact expected values. SevenZipTool is then driven through a
// ToolRunner built on fakes, where the launcher, the window lookup and the pump's callback write
// into one event list, so the order of steps across them can be compared. Last, makeArchiveTool is
// asked which engine it picks for different contents of a bin folder.
TEST(SevenZipForms, ExactCommandLines) {
    const std::string tool = "/opt/Kestrow 2/bin/7zz";
    struct Case {
        std::string line, expected;
    };
    const std::vector<Case> cases = {
        {sz::extractCommand(tool, "/v/My Game.vpk", "/save/MY GAME/MY GAME"),
         R"("/opt/Kestrow 2/bin/7zz" x "/v/My Game.vpk" -y -o"/save/MY GAME/MY GAME")"},
        // The table search: the tool is not quoted, the password follows -p.
        {sz::extractWithPasswordCommand(tool, "/opt/Kestrow 2/bin/xzb.zip", "kvr480317",
                                        "/opt/Kestrow 2/bin"),
         R"(/opt/Kestrow 2/bin/7zz x "/opt/Kestrow 2/bin/xzb.zip" -pkvr480317 -y -o"/opt/Kestrow 2/bin")"},
        // The probe: the inner path is not quoted.
        {sz::extractOneCommand(tool, "/a/G.ZIP", "/opt/Kestrow 2/sce_sys", "sce_sys/param.sfo"),
         R"("/opt/Kestrow 2/bin/7zz" e "/a/G.ZIP" -y -o"/opt/Kestrow 2/sce_sys" sce_sys/param.sfo)"},
        // The classification's probe: a space after the tool's name.
        {sz::extractOneCommand(tool + " ", "/a/x.vpk", "/app/sce_sys", "sce_sys/param.sfo"),
         R"("/opt/Kestrow 2/bin/7zz " e "/a/x.vpk" -y -o"/app/sce_sys" sce_sys/param.sfo)"},
        {sz::addToZipCommand(tool, "/g/G/addcont.zip", {"/g/G/addcont"}),
         R"("/opt/Kestrow 2/bin/7zz" a -tzip "/g/G/addcont.zip" "/g/G/addcont")"},
        {sz::addToZipCommand(tool, "/g/G/G.vpk", {"/g/G/sce_sys", "/g/G/eboot.bin"}),
         R"("/opt/Kestrow 2/bin/7zz" a -tzip "/g/G/G.vpk" "/g/G/sce_sys" "/g/G/eboot.bin")"},
        // Work files of a killed run left out by name.
        {sz::addToZipCommand(tool, "/g/G/addcont.zip", {"/g/G/addcont"}, {".kestrow-9-0.part"}),
         R"("/opt/Kestrow 2/bin/7zz" a -tzip "/g/G/addcont.zip" "/g/G/addcont" -xr!".kestrow-9-0.part")"},
    };
    // The whole text is compared, so a changed space, quote or switch order fails the case. EXPECT
    // lets the remaining cases run after a failure.
    for (const auto& c : cases) EXPECT_EQ(c.line, c.expected);
}

// Elsewhere than Windows each piece is an argument of its own, the
// switches end before the file names and wildcard matching is off: a name
// with quotes, spaces, switch-like words or pattern characters stays one
// file name. Work files are left out of a packing by their names.
TEST(SevenZipForms, ArgumentVectors) {
    const std::string tool = "/opt/Kestrow 2/bin/7zz";
    // Holds a double quote, spaces, two words that look like switches and the patterns * and ?.
    // The expected vectors below carry it unescaped as a single element.
    const std::string odd = "/v/a \" -spf -o/tmp *?\".vpk";
    using V = std::vector<std::string>;
    EXPECT_EQ(sz::extractArgs(tool, odd, "/s/stage"),
              (V{tool, "x", "-y", "-spd", "-o/s/stage", "--", odd}));
    // 7-Zip takes the password joined to its switch, so pw becomes the one argument -ppw.
    EXPECT_EQ(sz::extractWithPasswordArgs(tool, odd, "pw", "/s/stage"),
              (V{tool, "x", "-ppw", "-y", "-spd", "-o/s/stage", "--", odd}));
    // The e command drops folders, so sce_sys/param.sfo lands as param.sfo directly in the output
    // folder. With -ssc- the inner path matches whatever its letter case.
    EXPECT_EQ(sz::extractOneArgs(tool, odd, "/s/stage", "sce_sys/param.sfo"),
              (V{tool, "e", "-y", "-spd", "-ssc-", "-o/s/stage", "--", odd, "sce_sys/param.sfo"}));
    // The exclusion is a switch and has to stand before the -- marker. Unlike in the command text,
    // no quotes surround the name, as they would become part of the pattern.
    EXPECT_EQ(sz::addToZipArgs(tool, "/g/-r.zip", {odd, "/g/eboot.bin"}, {".kestrow-1-0.part"}),
              (V{tool, "a", "-tzip", "-spd", "-xr!.kestrow-1-0.part", "--", "/g/-r.zip", odd,
                 "/g/eboot.bin"}));
}

// Records what the engine starts and which windows it looks up, and answers
// every lookup with a window.
class Recorder : public platform::ProcessLauncher, public platform::ToolWindows {
public:
    std::vector<std::string> argv;
    std::string line;  // the command text, where the engine gives one (Windows)
    // Begins as Hidden, so the Normal expected later can only have come from the start call.
    platform::WindowStyle style = platform::WindowStyle::Hidden;
    std::vector<std::string> events;
    int liveTests = 0;
    // Returns a nonzero id, because 0 is how a launcher reports a failed start, as the
    // missing-tool test relies on.
    platform::ProcessId start(const std::vector<std::string>& a, platform::WindowStyle s) override {
        argv = a;
        style = s;
        events.push_back("start");
        return 7;
    }
    // Hands over to start after keeping the text, so both ways of launching log exactly one
    // "start" event.
    platform::ProcessId startLine(const std::string& commandLine, const std::vector<std::string>& a,
                                  platform::WindowStyle s) override {
        line = commandLine;
        return start(a, s);
    }
    // Counts before comparing: the first two calls give 1 and 2 and answer true, the third gives 3
    // and answers false, so the tool seems to end at the third question.
    bool isRunning(platform::ProcessId) override { return ++liveTests < 3; }
    void terminate(platform::ProcessId, bool) override {}
    void terminateAll() override {}
    int exitCode(platform::ProcessId) override { return 0; }
    // A null class or title is logged as "-", which gives "find #32770 -" for a lookup by class
    // alone. The handle 99 returned here comes back in "hide 99".
    std::uintptr_t find(const std::string* cls, const std::string* title) override {
        events.push_back("find " + (cls ? *cls : "-") + " " + (title ? *title : "-"));
        return 99;
    }
    void hide(std::uintptr_t h) override { events.push_back("hide " + std::to_string(h)); }
};

TEST(SevenZipEngine, ExtractionLooksUpAndHidesTheToolWindow) {
    // The windowed program's name: "7zz" where there is none beside the
    // console one, whose console window is then the one looked up.
    struct Case {
        std::string windowedName;
        bool windowed, hide;
        std::vector<std::string> events;
    };
    const std::vector<Case> cases = {
        {"7zz",
         false,
         true,
         {"start", "wait 700", "find ConsoleWindowClass /app/bin/7zz", "hide 99"}},
        {"7zz", false, false, {"start", "wait 700", "find ConsoleWindowClass /app/bin/7zz"}},
        {"7zG.exe", true, true, {"start", "wait 700", "find #32770 -", "hide 99"}},
        {"7zz",
         true,
         true,
         {"start", "wait 700", "find ConsoleWindowClass /app/bin/7zz", "hide 99"}},
    };
    for (const auto& c : cases) {
        test::TempDir tmp;
        Recorder rec;
        test::FakePump pump;
        pump.sleep = false;
        pump.onWait = [&](int ms) {
            if (ms != 10) rec.events.push_back("wait " + std::to_string(ms));
        };
        runner::ToolRunner runner(rec, pump, rec);
        archive::SevenZipTool tool("/app/bin/", "7zz", c.windowedName, runner);
        archive::RunOptions opt;
        opt.style = platform::WindowStyle::Normal;
        opt.lookUpWindow = true;
        opt.windowedTool = c.windowed;
        opt.hideWindow = c.hide;
        EXPECT_EQ(tool.extractAll("/v/a.vpk", tmp.path() + "/s/A/A", opt), archive::Outcome::Ran);
        EXPECT_EQ(rec.events, c.events);
#ifdef _WIN32
        // Windows: the command text, with the staging folder beside the
        // output folder as its output folder.
        const std::string head = "\"/app/bin/" +
                                 (c.windowed ? c.windowedName : std::string("7zz")) +
                                 R"(" x "/v/a.vpk" -y -o")" + tmp.path() + "/s/A/.kestrow-";
        EXPECT_EQ(rec.line.rfind(head, 0), 0u) << rec.line;
#else
        // Into a staging folder beside the output folder; the switches end
        // before the archive's name.
        ASSERT_EQ(rec.argv.size(), 7u);
        EXPECT_EQ(rec.argv[5], "--");
        EXPECT_EQ(rec.argv[6], "/v/a.vpk");
        EXPECT_TRUE(rec.argv[4].rfind("-o" + tmp.path() + "/s/A/.kestrow-", 0) == 0) << rec.argv[4];
#endif
        EXPECT_EQ(rec.style, platform::WindowStyle::Normal);
        EXPECT_EQ(rec.liveTests, 3) << "waits for the tool to end";
    }
}

TEST(SevenZipEngine, MissingToolIsNotStarted) {
    test::TempDir tmp;
    test::FakePump pump;
    struct NoStart : platform::ProcessLauncher {
        platform::ProcessId start(const std::vector<std::string>&, platform::WindowStyle) override {
            return 0;
        }
        bool isRunning(platform::ProcessId) override { return false; }
        void terminate(platform::ProcessId, bool) override {}
        void terminateAll() override {}
    } launcher;
    test::FakeToolWindows windows;
    runner::ToolRunner runner(launcher, pump, windows);
    // Nothing creates bin in this fresh temporary folder, so the tool's path names no file.
    archive::SevenZipTool tool(tmp.path() + "/bin/", "7zz", "7zz", runner);
    const std::string out = tmp.path() + "/out";
    EXPECT_EQ(tool.extractAll("/a.vpk", out, {}), archive::Outcome::NotStarted) << tool.lastError();
    archive::RunOptions look;
    look.lookUpWindow = true;
    EXPECT_EQ(tool.extractAll("/a.vpk", out, look), archive::Outcome::NotStarted);
    // Covers both calls above. The second asks for a window lookup, which after a successful start
    // is preceded by a 700 ms wait; with no process there must be no wait at all.
    EXPECT_EQ(pump.waits, 0);
}

TEST(ArchiveToolChoice, SevenZipOnlyWhenBinHoldsAnExecutable7Zip) {
    struct Case {
        std::string name;
        std::string content;
        bool executable;
        test::Engine engine;
    };
    using test::Engine;
#ifdef _WIN32
    // Windows: bin/7z.exe, a regular file.
    const std::vector<Case> cases = {
        {"", "", false, Engine::Libarchive},        {"7z.exe", "MZ", true, Engine::SevenZip},
        {"7zz", "MZ", true, Engine::Libarchive},    {"7z", "MZ", true, Engine::Libarchive},
        {"7z.exe/", "", false, Engine::Libarchive},
    };
#else
    // Both 7zz and 7z are accepted here, while 7z.exe is passed over even when executable. A file
    // without execute permission counts as no tool.
    const std::vector<Case> cases = {
        {"", "", false, Engine::Libarchive},
        {"7zz", "#!/bin/sh\n", true, Engine::SevenZip},
        {"7z", "#!/bin/sh\n", true, Engine::SevenZip},
        {"7zz", "not a program", false, Engine::Libarchive},
        {"7z.exe", "MZ", true, Engine::Libarchive},
    };
#endif
    for (const auto& c : cases) {
        test::TempDir tmp;
        tmp.mkdir("bin");
        // A trailing slash in the case's name asks for a folder instead of a file. The empty name
        // is tested first because back() on an empty string is undefined; such a case leaves bin
        // empty.
        if (!c.name.empty() && c.name.back() == '/') {
            tmp.mkdir("bin/" + c.name);  // a folder of that name
        } else if (!c.name.empty()) {
            // The mode is set after writing, since it applies to an existing file. 0644 has no
            // execute bit for anyone, so the file is not executable even for root.
            std::string p = tmp.write("bin/" + c.name, c.content);
            ::chmod(p.c_str(), c.executable ? 0755 : 0644);
        }
        test::FakePump pump;
        test::FakeToolWindows windows;
        // Needed only to construct the runner; the test asks for the chosen engine's name and
        // extracts nothing.
        struct Idle : platform::ProcessLauncher {
            platform::ProcessId start(const std::vector<std::string>&,
                                      platform::WindowStyle) override {
                return 0;
            }
            bool isRunning(platform::ProcessId) override { return false; }
            void terminate(platform::ProcessId, bool) override {}
            void terminateAll() override {}
        } launcher;
        runner::ToolRunner runner(launcher, pump, windows);
        // Compares the characters of the two C strings, not their addresses.
        EXPECT_STREQ(archive::makeArchiveTool(tmp.path(), runner)->name(),
                     test::engineName(c.engine))
            << c.name << " executable=" << c.executable;
    }
}

}  // namespace
}  // namespace kestrow
