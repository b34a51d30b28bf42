// File helpers the batches rely on to keep packages safe: upper case, plain
// names, normal paths, walks through links, removal and moves.
#include <gtest/gtest.h>

#ifndef _WIN32
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/un.h>
#endif
#include <sys/stat.h>
#include <unistd.h>
#include <algorithm>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>

#include "fixtures/run_program.h"
#include "fixtures/special_files.h"
#include "fixtures/temp_dir.h"
#include "fixtures/vpk_builder.h"
#include "services/fs.h"

namespace kestrow::fs {
namespace {

TEST(FsUpper, FollowsUnicodeCaseMapping) {
    const std::pair<std::string, std::string> cases[] = {
        {"game.vpk", "GAME.VPK"},
        {"café.vpk", "CAFÉ.VPK"},
        {"ｇａｍｅ.vpk", "ＧＡＭＥ.VPK"},  // full-width letters
        {"straße ǆ", "STRAßE Ǆ"},          // ß has no one-letter upper case: it stays
        {"ελληνικά", "ΕΛΛΗΝΙΚΆ"},
        {"中文游戏.vpk", "中文游戏.VPK"},
        {"bad\xFF\xC3(.vpk", "BAD\xFF\xC3(.VPK"},  // bytes that are no UTF-8 stay
        {"", ""},
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(upper(in), out) << in;
    EXPECT_EQ(kindOf("x/café.ｖｐｋ"), "ＶＰＫ");
}

TEST(FsPlainName, RefusesSeparatorsDotsNulAndControlCharacters) {
    const std::pair<std::string, bool> cases[] = {
        {"PCSE00000", true},    {"ABCD12345_Title  Part 1", true},
        {"中文 名称", true},    {"", false},
        {".", false},           {"..", false},
        {"a/b", false},         {"a\\b", false},
        {"a:b", false},         {std::string("AB\0CD", 5), false},
        {"line\nbreak", false}, {"tab\there", false},
        {"bell\x07", false},    {"del\x7F", false},
    };
    for (const auto& [name, plain] : cases) EXPECT_EQ(isPlainName(name), plain) << name;
}

TEST(FsNormalPath, ResolvesTrailingSeparatorsDotsAndRelativePaths) {
    const std::string cwd = fromPath(std::filesystem::current_path());
    const std::pair<std::string, std::string> cases[] = {
        {"/data/S", "/data/S"},
        {"/data/S/", "/data/S"},
        {"/data/S//", "/data/S"},
        {"/data/S/.", "/data/S"},
        {"/data/S/./", "/data/S"},
        {"/data/S/sub/..", "/data/S"},
        {"/data/./S/../S/", "/data/S"},
        {"/", "/"},
        {"/..", "/"},
        {"S", cwd + "/S"},
        {".", cwd},
        {"", ""},
    };
#ifdef _WIN32
    // An absolute path there starts with the current folder's drive.
    const std::string drive = cwd.substr(0, 2);
    for (const auto& [in, out] : cases)
        EXPECT_EQ(normalPath(in), in.rfind('/', 0) == 0 ? drive + out : out) << in;
#else
    for (const auto& [in, out] : cases) EXPECT_EQ(normalPath(in), out) << in;
#endif
}

// Listings come in the byte order of the names, whatever order the folder
// keeps them in, so batches take their packages alike on every system.
TEST(FsList, NamesComeInByteOrder) {
    test::TempDir dir;
    for (const char* name : {"b.vpk", "中文.vpk", "A.vpk", "_x.vpk", "C.vpk"})
        dir.write(std::string("files/") + name, "x");
    for (const char* name : {"z", "游戏", "M"}) dir.mkdir(std::string("files/") + name);
    std::vector<std::string> files;
    for (const auto& f : listFiles(dir / "files")) files.push_back(fileName(f));
    EXPECT_EQ(files, (std::vector<std::string>{"A.vpk", "C.vpk", "_x.vpk", "b.vpk", "中文.vpk"}));
    std::vector<std::string> folders;
    for (const auto& f : listFolders(dir / "files")) folders.push_back(fileName(f));
    EXPECT_EQ(folders, (std::vector<std::string>{"M", "z", "游戏"}));
    EXPECT_EQ(listNames(dir / "files").front(), "A.vpk");
    EXPECT_EQ(listNames(dir / "files").back(), "游戏");
}

// Walks take links to folders and each real folder once; removal takes the
// link and never what it points to.
TEST(FsLinks, WalksFollowEachRealFolderOnceAndRemovalNeverFollows) {
#ifdef _WIN32
    GTEST_SKIP() << "needs symbolic links, which MinGW's library cannot make on Windows";
#else
    test::TempDir dir;
    dir.write("tree/real/a.vpk", "A");
    dir.write("outside/b.vpk", "B");
    namespace stdfs = std::filesystem;
    stdfs::create_directory_symlink(toPath(dir / "outside"), toPath(dir / "tree/linked"));
    stdfs::create_directory_symlink(toPath(dir / "tree/real"), toPath(dir / "tree/again"));
    stdfs::create_directory_symlink(toPath(dir / "tree"), toPath(dir / "tree/real/loop"));

    // Every file reached once, whatever link leads to it.
    std::vector<std::string> found;
    VisitedFolders visited;
    ASSERT_TRUE(visited.first(dir / "tree"));
    std::function<void(const std::string&)> walk = [&](const std::string& folder) {
        for (const auto& f : listFiles(folder)) found.push_back(test::readFile(f));
        for (const auto& sub : listFolders(folder, &visited)) walk(sub);
    };
    walk(dir / "tree");
    std::sort(found.begin(), found.end());
    EXPECT_EQ(found, (std::vector<std::string>{"A", "B"}));
    // Without a record of visits the links are not listed at all.
    EXPECT_EQ(listFolders(dir / "tree"), std::vector<std::string>{dir / "tree/real"});

    EXPECT_TRUE(removeTree(dir / "tree"));
    EXPECT_EQ(test::readFile(dir / "outside/b.vpk"), "B");
#endif
}

// What a walk must not open is told by lstat and stat alone: a FIFO, a socket
// and a device, links to nothing and paths the system cannot take.
TEST(FsPassOver, TellsWhatAWalkMustNotOpenWithoutOpeningIt) {
#ifdef _WIN32
    GTEST_SKIP() << "needs a FIFO and a socket, which Windows has not";
#else
    test::TempDir dir;
    namespace stdfs = std::filesystem;
    const std::string file = dir.write("game.vpk", "PK");
    ASSERT_EQ(::mkfifo((dir / "fifo.vpk").c_str(), 0600), 0);
    const int sock = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    const std::string sockPath = dir / "sock.vpk";
    ASSERT_LT(sockPath.size(), sizeof addr.sun_path);
    std::strcpy(addr.sun_path, sockPath.c_str());
    ASSERT_EQ(::bind(sock, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    stdfs::create_symlink(toPath(file), toPath(dir / "link.vpk"));
    stdfs::create_symlink(toPath(dir / "fifo.vpk"), toPath(dir / "fifolink.vpk"));
    stdfs::create_symlink(toPath(dir / "gone.vpk"), toPath(dir / "dangling.vpk"));
    const std::pair<std::string, std::string> cases[] = {
        {file, ""},
        {dir / "link.vpk", ""},
        {dir / "fifo.vpk", kNotRegularFile},
        {sockPath, kNotRegularFile},
        {"/dev/null", kNotRegularFile},
        {dir / "fifolink.vpk", kNotRegularFile},
        {dir.mkdir("folder.vpk"), kNotRegularFile},
        {dir / "dangling.vpk", kLinkGoesNowhere},
        {dir / std::string(PATH_MAX, 'x'), kPathTooLong},
    };
    for (const auto& [path, reason] : cases)
        EXPECT_EQ(passOverReason(path), reason) << path.substr(0, 200);
    ::close(sock);
#endif
}

// A folder whose path is too long to enter is listed by the walk with its
// reason, never left out in silence; so is a file of such a path.
TEST(FsPassOver, AFolderTooDeepToEnterIsListedWithItsReason) {
    test::TempDir dir;
    test::DeepTree deep(dir.path());
    if (!deep.made) GTEST_SKIP() << "the deep folders cannot be made here";
    const std::string name = std::string(PATH_MAX - deep.near.size(), 'x') + ".vpk";
    ASSERT_TRUE(test::makeFileIn(deep.near, name));

    std::vector<FileProblem> passed;
    VisitedFolders visited;
    EXPECT_TRUE(listFolders(deep.near, &visited, &passed).empty());
    ASSERT_EQ(passed.size(), 1u);
    EXPECT_EQ(passed[0].file, deep.far);
    EXPECT_EQ(passed[0].step, kWalkStep);
    EXPECT_EQ(passed[0].reason, kPathTooLong);
    // The file is listed (its name is all the walk sees) but not to be read.
    EXPECT_EQ(listFiles(deep.near), std::vector<std::string>{deep.near + "/" + name});
    EXPECT_EQ(passOverReason(deep.near + "/" + name), kPathTooLong);
}

// A copy over a file of the target's name replaces it, shorter or longer.
TEST(FsCopy, ReplacesAFileOfTheTargetsName) {
    test::TempDir dir;
    const std::string from = dir.write("a/new.bin", "new");
    for (const std::string old : {"much longer old content", ""}) {
        const std::string to = dir.write("b/old.bin", old);
        ASSERT_TRUE(copyFile(from, to)) << old;
        EXPECT_EQ(test::readFile(to), "new");
    }
    EXPECT_EQ(test::readFile(from), "new");
}

[[maybe_unused]] std::string bigBytes() {
    std::string bytes(1 << 20, '\0');
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 7 + i / 251);
    return bytes;
}

// A move to another file system copies; a disk that fills up during the copy
// (here: a file size limit) leaves the source whole and nothing under the
// target's name, so a later move does not number around a short file.
TEST(FsMove, ACopyThatCannotFinishLeavesNoFileBehind) {
#ifdef _WIN32
    GTEST_SKIP() << "needs a file size limit (setrlimit), which Windows has not";
#else
    test::TempDir dir;
    const std::string bytes = bigBytes();
    const std::string source = dir.write("src/GAME.VPK", bytes);
    const std::string done = dir.mkdir("done");

    struct rlimit old {};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old), 0);
    auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit small = old;
    small.rlim_cur = bytes.size() / 2;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    const bool moved = moveByCopy(source, done + "/GAME.VPK");
    ::setrlimit(RLIMIT_FSIZE, &old);
    std::signal(SIGXFSZ, oldHandler);

    EXPECT_FALSE(moved);
    EXPECT_EQ(test::readFile(source), bytes);
    EXPECT_TRUE(listNames(done).empty());

    // With room, the same move goes through whole.
    ASSERT_TRUE(moveByCopy(source, done + "/GAME.VPK"));
    EXPECT_FALSE(exists(source));
    EXPECT_EQ(test::readFile(done + "/GAME.VPK"), bytes);
    EXPECT_EQ(listNames(done), std::vector<std::string>{"GAME.VPK"});
    // A taken name is never replaced.
    const std::string other = dir.write("src/OTHER.VPK", "other");
    EXPECT_FALSE(moveByCopy(other, done + "/GAME.VPK"));
    EXPECT_EQ(test::readFile(done + "/GAME.VPK"), bytes);
    EXPECT_EQ(test::readFile(other), "other");
#endif
}

TEST(FsMove, RenameAcrossFileSystemsMovesWhole) {
    test::TempDir dir;
#ifdef _WIN32
    // Another drive, where the test's surroundings name one (tools/wine-run
    // maps T: to /dev/shm).
    const char* drive = std::getenv("KESTROW_TEST_OTHER_DRIVE");
    const std::string other =
        drive && *drive ? makeTempDir(std::string(drive) + "kestrow-fs-test-") : std::string();
    if (other.empty()) GTEST_SKIP() << "no second drive to move to";
#else
    struct stat tmp {
    }, shm{};
    if (::stat(dir.path().c_str(), &tmp) != 0 || ::stat("/dev/shm", &shm) != 0 ||
        tmp.st_dev == shm.st_dev || ::access("/dev/shm", W_OK) != 0)
        GTEST_SKIP() << "no second file system to move to";
    std::string other = "/dev/shm/kestrow-fs-test-XXXXXX";
    ASSERT_NE(::mkdtemp(other.data()), nullptr);
#endif
    const std::string bytes = bigBytes();
    const std::string source = dir.write("GAME.VPK", bytes);
    const bool moved = rename(source, other + "/GAME.VPK");
    const std::string there = test::readFile(other + "/GAME.VPK");
    const auto names = listNames(other);
    removeTree(other);
    EXPECT_TRUE(moved);
    EXPECT_FALSE(exists(source));
    EXPECT_EQ(there, bytes);
    EXPECT_EQ(names, std::vector<std::string>{"GAME.VPK"});
}

}  // namespace
}  // namespace kestrow::fs
