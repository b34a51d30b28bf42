// Packing that is cut off, on both engines: a killed run leaves nothing under
// the archive's name and its work files go with the next packing there; an
// archive an older run left cut off is reported, not built on or replaced;
// a full disk and Ctrl+C are said as what they are.
#include <gtest/gtest.h>
#ifdef _WIN32
#include <windows.h>

#include "platform/win32_process.h"
#include "platform/win32_text.h"
#else
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <atomic>
#include <chrono>
#include <thread>

#include "archive/seven_zip_engine.h"
#include "archive/zip_reader.h"
#include "engines_fixture.h"
#include "fixtures/sfo_builder.h"

#ifndef _WIN32
extern char** environ;
#endif

namespace kestrow::engines_test {
namespace {

constexpr const char* kCutOff = "addcont.zip 已损坏（可能是上次打包被中断）：";

// No process has this id.
const std::string kDead = ".kestrow-2147483646-";

TEST_P(Engines, WorkFilesOfAGoneProcessGoWithTheNextPackingThere) {
    // What each engine leaves when killed: the in-process writer's work
    // file, the 7-Zip engine's work folder; and one of a running process.
    tmp.write("game/" + kDead + "0.part", "cut-off archive");
    tmp.write("game/" + kDead + "1.stage/pack.zip", "cut-off archive");
    const std::string live =
        ".kestrow-" + std::to_string(platform::files::processId()) + "-abcdef.part";
    tmp.write("game/" + live, "being written");
    tmp.write("game/addcont/a.txt", "a");
    const std::string zip = tmp / "game/addcont.zip";
    ASSERT_EQ(tool->addToZip(zip, {tmp / "game/addcont"}, {}), Outcome::Ran) << tool->lastError();
    EXPECT_EQ(workFiles(tmp / "game"), std::vector<std::string>{live});
    EXPECT_EQ(digested(withoutFolders(test::readArchive(zip))), (Files{{"addcont/a.txt", "a"}}));
}

TEST_P(Engines, AnArchiveLeftCutOffIsReportedAndKept) {
    const std::string whole = test::makeZip({{"addcont/old.bin", test::randomBytes(200 << 10, 3)},
                                             {"addcont/old.txt", "old"}},
                                            {ZipCipher::None, "", true});
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"cut in its data", whole.substr(0, whole.size() / 2)},
        {"cut in its end record", whole.substr(0, whole.size() - 10)},
        {"nothing written yet", ""},
    };
    tmp.write("game/addcont/new.txt", "new");
    for (const auto& [what, bytes] : cases) {
        const std::string zip = tmp.write("game/addcont.zip", bytes);
        EXPECT_EQ(tool->addToZip(zip, {tmp / "game/addcont"}, {}), Outcome::Failed) << what;
        std::string why;
        ASSERT_FALSE(archive::zip::ZipArchive::open(zip, &why)) << what;
        EXPECT_EQ(tool->lastError().rfind(kCutOff + why, 0), 0u)
            << what << ": " << tool->lastError();
        EXPECT_TRUE(test::sameBytes(test::readFile(zip), bytes)) << what;
        EXPECT_EQ(digested(test::treeFiles(tmp / "game/addcont")), (Files{{"new.txt", "new"}}))
            << what;
        EXPECT_EQ(workFiles(tmp / "game"), std::vector<std::string>()) << what;
    }
}

// A disk that fills while the DLC archive is written: the reason names the
// disk, never a password, and nothing stays under the archive's name; an
// archive that was there keeps its bytes.
TEST_P(Engines, AFullDiskWhilePackingIsSaidAndLeavesNothingUnderTheName) {
    const std::string disk = tmp.mkdir("disk");
    test::SmallDisk small(disk, "1m");
    if (!small.mounted()) GTEST_SKIP() << "cannot mount a small tmpfs here";
    tmp.write("dlc/addcont/big.bin", test::randomBytes(3 << 20, 4));
    const std::string old = test::makeZip({{"addcont/old.txt", "old"}});
    tmp.write("disk/old/addcont.zip", old);
    for (const std::string& zip : {disk + "/new/addcont.zip", disk + "/old/addcont.zip"}) {
        const bool existed = fs::exists(zip);
        EXPECT_EQ(tool->addToZip(zip, {tmp / "dlc/addcont"}, {}), Outcome::Failed) << zip;
        EXPECT_EQ(tool->lastError().find("密码"), std::string::npos) << tool->lastError();
        if (sevenZip()) {
            EXPECT_NE(tool->lastError().find("磁盘空间不足"), std::string::npos)
                << tool->lastError();
        }
        EXPECT_EQ(fs::exists(zip), existed) << zip;
        if (existed) {
            EXPECT_TRUE(test::sameBytes(test::readFile(zip), old));
        }
    }
    EXPECT_EQ(workFiles(disk), std::vector<std::string>());
}

// 7-Zip's messages decide the words where they are known; a packing never
// names a password, whatever 7-Zip printed.
TEST(SevenZipReasons, MessagesDecideTheWords) {
    namespace sz = archive::sevenzip;
    struct Case {
        int code;
        sz::Job job;
        std::string messages, has, hasNot;
    };
    const std::vector<Case> cases = {
        {2, sz::Job::Pack, "\nSystem ERROR:\nerrno=28 : No space left on device\n", "磁盘空间不足",
         "密码"},
        // The system's text in the user's language: the number still tells.
        {2, sz::Job::Extract, "ERROR: errno=28 : 设备上没有空间 : a.bin\nData Error : a.bin",
         "磁盘空间不足", "密码"},
        {2, sz::Job::Pack, "", "无法写入", "密码"},
        {2, sz::Job::Pack, "ERROR: Wrong password : a.bin", "（退出码 2）", "密码"},
        {2, sz::Job::Extract, "ERROR: Wrong password : a.bin", "密码错误", "磁盘"},
        {2, sz::Job::Extract, "ERROR: errno=280 : x", "密码错误", "磁盘空间不足"},
        {1, sz::Job::Pack, "WARNING: errno=13 : Permission denied : a.bin", "没有读写权限", "错误"},
        {255, sz::Job::Extract, "", "被中止", "密码"},
    };
    for (const auto& c : cases) {
        const std::string reason = sz::exitReason(c.code, c.job, c.messages);
        EXPECT_NE(reason.find(c.has), std::string::npos) << c.messages << " -> " << reason;
        EXPECT_EQ(reason.find(c.hasNot), std::string::npos) << c.messages << " -> " << reason;
    }
}

// Bytes that deflate, and slowly (16 letters in a random order): a packing
// of them lasts long enough to be caught under way.
[[maybe_unused]] std::string slowToPack(std::size_t size) {
    std::string bytes = test::randomBytes(size, 11);
    for (auto& c : bytes) c = static_cast<char>('a' + (static_cast<unsigned char>(c) & 15));
    return bytes;
}

// Ctrl+C reaches 7-Zip as well as the program: 7-Zip ends by itself (exit
// code 255), and the program's flag is up only once the wait it was in
// returns. The job is stopped, not failed, and leaves nothing behind.
// (Windows: 7-Zip, which shares no console with the program there, is ended
// with that exit code.)
TEST(SevenZipStop, CtrlCWhile7ZipRunsIsAStop) {
    if (!has7zz()) GTEST_SKIP() << "7zz is not installed";
    struct Launcher : platform::SystemProcessLauncher {
        platform::ProcessId last = 0;
        platform::ProcessId start(const std::vector<std::string>& argv,
                                  platform::WindowStyle style) override {
            return last = platform::SystemProcessLauncher::start(argv, style);
        }
#ifdef _WIN32
        platform::ProcessId startLine(const std::string& line, const std::vector<std::string>& argv,
                                      platform::WindowStyle style) override {
            return last = platform::SystemProcessLauncher::startLine(line, argv, style);
        }
#endif
    } launcher;
    test::TempDir tmp;
    test::FakePump pump;
    test::FakeToolWindows windows;
    runner::ToolRunner runner(launcher, pump, windows);
    tmp.mkdir("bin");
    ASSERT_TRUE(test::installSevenZip(tmp.path()));
    auto tool = archive::makeArchiveTool(tmp.path(), runner);
    tmp.write("dlc/addcont/data.bin", slowToPack(4 << 20));

    std::atomic<bool> cancel{false};
    pump.onWait = [&](int) {
        if (cancel || pump.waits < 2) return;
#ifdef _WIN32
        HANDLE h = ::OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE, FALSE,
                                 static_cast<DWORD>(launcher.last));
        ASSERT_NE(h, nullptr);
        ::TerminateProcess(h, 255);
        ::WaitForSingleObject(h, 5000);
        ::CloseHandle(h);
#else
        const auto pid = static_cast<pid_t>(launcher.last);
        ::kill(pid, SIGINT);
        siginfo_t info{};
        for (int i = 0; i < 500; ++i) {  // until 7-Zip has ended (not reaped)
            info.si_pid = 0;
            if (::waitid(P_PID, pid, &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == pid)
                break;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
#endif
        cancel = true;
    };
    RunOptions opt;
    opt.cancel = &cancel;
    EXPECT_EQ(tool->addToZip(tmp / "dlc/addcont.zip", {tmp / "dlc/addcont"}, opt),
              Outcome::Cancelled);
    EXPECT_EQ(tool->lastError(), "");
    EXPECT_FALSE(fs::exists(tmp / "dlc/addcont.zip"));
    EXPECT_EQ(workFiles(tmp.path()), std::vector<std::string>());
}

// ---- the program, killed while it packs -----------------------------------

// The program started in a process group of its own (Windows: a job
// object), so that a kill ends it together with its 7-Zip, as a crash or a
// closed terminal would.
#ifdef _WIN32
class ProgramRun {
public:
    explicit ProgramRun(const std::vector<std::string>& argv) {
        job_ = ::CreateJobObjectW(nullptr, nullptr);
        STARTUPINFOW si{};
        si.cb = sizeof si;
        PROCESS_INFORMATION pi{};
        std::wstring line =
            platform::win32::wide(platform::Win32ProcessLauncher::joinCommandLine(argv));
        if (job_ &&
            ::CreateProcessW(platform::win32::widePath(argv[0]).c_str(), line.data(), nullptr,
                             nullptr, FALSE,
                             CREATE_SUSPENDED | CREATE_NO_WINDOW | CREATE_UNICODE_ENVIRONMENT,
                             nullptr, nullptr, &si, &pi)) {
            ::AssignProcessToJobObject(job_, pi.hProcess);
            ::ResumeThread(pi.hThread);
            ::CloseHandle(pi.hThread);
            process_ = pi.hProcess;
        }
    }
    ~ProgramRun() {
        kill();
        if (job_) ::CloseHandle(job_);
    }
    ProgramRun(const ProgramRun&) = delete;
    ProgramRun& operator=(const ProgramRun&) = delete;

    bool running() { return process_ && ::WaitForSingleObject(process_, 0) == WAIT_TIMEOUT; }
    void kill() {
        if (!process_) return;
        ::TerminateJobObject(job_, 1);
        ::WaitForSingleObject(process_, 10000);
        ::CloseHandle(process_);
        process_ = nullptr;
    }

private:
    HANDLE job_ = nullptr;
    HANDLE process_ = nullptr;
};
#else
class ProgramRun {
public:
    explicit ProgramRun(const std::vector<std::string>& argv) {
        posix_spawn_file_actions_t fa;
        posix_spawnattr_t attr;
        posix_spawn_file_actions_init(&fa);
        posix_spawnattr_init(&attr);
        for (int fd : {0, 1, 2})
            posix_spawn_file_actions_addopen(&fa, fd, "/dev/null", fd == 0 ? O_RDONLY : O_WRONLY,
                                             0);
        posix_spawnattr_setpgroup(&attr, 0);
        posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
        std::vector<char*> args;
        for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        if (posix_spawn(&pid_, argv[0].c_str(), &fa, &attr, args.data(), environ) != 0) pid_ = 0;
        posix_spawn_file_actions_destroy(&fa);
        posix_spawnattr_destroy(&attr);
    }
    ~ProgramRun() { kill(); }
    ProgramRun(const ProgramRun&) = delete;
    ProgramRun& operator=(const ProgramRun&) = delete;

    // False once the program has ended (it is reaped then, and never
    // signalled again).
    bool running() {
        if (pid_ > 0 && ::waitpid(pid_, nullptr, WNOHANG) != 0) pid_ = 0;
        return pid_ > 0;
    }
    void kill() {
        if (pid_ <= 0) return;
        ::kill(-pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
        pid_ = 0;
    }

private:
    pid_t pid_ = 0;
};
#endif

// A file the packing writes in the game folder (none of the game's own
// files, which are small but for the DLC) that has grown past bytes.
bool packingUnderWay(const std::string& game, std::uint64_t bytes) {
    for (const auto& e : test::walkTree(game))
        if (e.kind == test::TreeEntry::File && e.size > bytes && e.path.rfind("addcont/", 0) != 0)
            return true;
    return false;
}

// The archive's file entries as "name size", or why it does not check out.
std::vector<std::string> soundEntries(const std::string& zip) {
    std::string why;
    auto archive = archive::zip::ZipArchive::open(zip, &why);
    if (!archive || !archive->checkRecords(why)) return {"damaged: " + why};
    std::vector<std::string> out;
    for (const auto& line : test::listZip(zip))
        if (line.back() != '/') out.push_back(line);
    return out;
}

class ProgramPacking : public Engines {
protected:
    std::string prog, src, save, game;

    void SetUp() override {
        Engines::SetUp();
        if (IsSkipped()) return;
        if (!fs::isFile(test::kestrowExe())) GTEST_SKIP() << "the kestrow program is not built";
        prog = test::makeProgramFolder(tmp / "prog");
        if (sevenZip()) {
            ASSERT_TRUE(test::installSevenZip(prog));
        }
        src = tmp.mkdir("src");
        save = tmp.mkdir("save");
        game = save + "/G/G";
    }
    // A game whose DLC is dlc (stored: it extracts at once).
    void writeGame(const std::string& dlc) {
        test::writeZip(src + "/G.vpk",
                       {{"sce_sys/param.sfo", test::appSfo("PCSE00000", "Some Game")},
                        {"eboot.bin", "SCE-eboot"},
                        {"addcont/PCSE00000/ADD1/data.bin", dlc}},
                       test::ZipMethod::Store);
    }
    std::vector<std::string> convertArgs() const {
        return {test::kestrowExe(), "--program-folder", prog, "convert", src, save,
                "--zip-dlc",        "--ignore-space"};
    }
    // Runs the program on a game with this DLC and kills it, with its
    // 7-Zip, once the packing has written a little; false when the packing
    // ended before that.
    bool killWhilePacking(const std::string& dlc) {
        fs::removeTree(save);
        fs::makeDir(save);
        writeGame(dlc);
        bool seen = false;
        {
            ProgramRun run(convertArgs());
            const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
            while (!seen && run.running() && std::chrono::steady_clock::now() < until) {
                seen = packingUnderWay(game, 256 << 10);
                if (!seen) std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        }  // killed here
        // On a busy machine the packing may end between the look and the
        // kill: that run was not caught under way, and a larger one is tried.
        return seen && !fs::exists(game + "/addcont.zip");
    }
};

INSTANTIATE_TEST_SUITE_P(, ProgramPacking, ::testing::ValuesIn(test::kEngines),
                         test::engineTestName);

TEST_P(ProgramPacking, AKillWhilePackingLeavesNothingUnderTheNameAndTheNextRunPacks) {
    // 7-Zip deflates such data several times slower than the in-process
    // engine: less of it lasts as long. A machine that packs it too fast to
    // be caught gets more.
    std::string dlc;
    bool caught = false;
    for (std::size_t size = sevenZip() ? 2 << 20 : 6 << 20; !caught && size <= (96u << 20);
         size *= 4)
        caught = killWhilePacking(dlc = slowToPack(size));
    ASSERT_TRUE(caught) << "the packing was not caught under way";
    EXPECT_FALSE(workFiles(game).empty()) << "the killed run left its work file";
    const std::string zip = game + "/addcont.zip";
    EXPECT_FALSE(fs::exists(zip)) << soundEntries(zip).front();

    test::ProgramResult again = test::runProgram(convertArgs());
    EXPECT_EQ(again.exitCode, 0) << again.err;
    EXPECT_NE(again.out.find("1 个vpk处理完成"), std::string::npos) << again.out;
    EXPECT_EQ(soundEntries(zip), std::vector<std::string>{"addcont/PCSE00000/ADD1/data.bin " +
                                                          std::to_string(dlc.size())});
    EXPECT_FALSE(fs::exists(game + "/addcont"));
    EXPECT_EQ(leftovers(save), std::vector<std::string>());
}

TEST_P(ProgramPacking, AnArchiveLeftCutOffIsListedWithTheStepAndKept) {
    writeGame("DLC-DATA");
    const std::string whole = test::makeZip({{"addcont/x.bin", test::randomBytes(100 << 10, 2)}});
    const std::string cut = whole.substr(0, whole.size() / 2);
    tmp.write("save/G/G/addcont.zip", cut);
    test::ProgramResult run = test::runProgram(convertArgs());
    EXPECT_NE(run.err.find("打包dlc"), std::string::npos) << run.err;
    EXPECT_NE(run.err.find(kCutOff), std::string::npos) << run.err;
    EXPECT_NE(run.out.find("0 个vpk处理完成"), std::string::npos) << run.out;
    EXPECT_TRUE(test::sameBytes(test::readFile(game + "/addcont.zip"), cut));
    EXPECT_EQ(test::readFile(game + "/addcont/PCSE00000/ADD1/data.bin"), "DLC-DATA");
}

}  // namespace
}  // namespace kestrow::engines_test
