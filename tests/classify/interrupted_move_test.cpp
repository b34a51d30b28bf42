// kestrow classify killed in the middle of its move: strace stops the
// program with SIGKILL on the Nth rename, removal, copy or flush it makes,
// for every N the run reaches, on one disk and across two, in a tree an
// earlier run left settled. Whatever the moment, the package is whole under
// a name the next run finds, and the next run finishes the move and leaves
// no work file behind.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <optional>

#include "fixtures/run_program.h"
#include "fixtures/sfo_builder.h"
#include "fixtures/temp_dir.h"
#include "fixtures/tree_listing.h"
#include "fixtures/vpk_builder.h"
#include "fixtures/zip_builder.h"
#include "services/fs.h"

namespace kestrow::classify {
namespace {

#ifndef _WIN32
// Where a package of these bytes now lies in the source or the class tree:
// the paths of the files holding exactly them.
std::vector<std::string> copiesOf(const std::string& bytes, const std::string& root) {
    std::vector<std::string> found;
    for (const auto& [path, content] : test::treeFiles(root))
        if (content == bytes) found.push_back(path);
    return found;
}

bool isWorkName(const std::string& path) {
    const std::string name = fs::fileName(path);
    return fs::isPartialCopyName(name) ||
           (name.size() > 13 && name.compare(name.size() - 13, 13, ".kestrow-case") == 0);
}
#endif

TEST(InterruptedClassification, AKilledMoveIsFoundAndFinishedByTheNextRun) {
#ifdef _WIN32
    GTEST_SKIP() << "strace, which kills the program at a chosen call, is not on Windows";
#else
    const std::string strace = "/usr/bin/strace";
    if (!fs::isFile(strace)) GTEST_SKIP() << "no strace on this machine";
    test::TempDir dir;
    const std::string app = test::makeProgramFolder(dir / "app");
    test::AppSfo sfo;
    sfo.contentId = "XY0001-ABCD12345_00-0000000000000000";
    const std::string package =
        test::zipBytes({{"sce_sys/param.sfo", test::appSfo("ABCD12345", "Game", sfo)},
                        {"eboot.bin", test::randomBytes(256 << 10, 3)}},
                       test::ZipMethod::Store);
    // Whether strace may trace here (a container may forbid it).
    if (test::runProgram({strace, "-f", "-o", "/dev/null", "/bin/true"}).exitCode != 0)
        GTEST_SKIP() << "strace cannot trace here";

    struct Calls {
        const char* name;
        const char* calls;
    };
    const Calls kinds[] = {
        {"renames", "rename,renameat,renameat2"},
        {"removals", "unlink,unlinkat"},
        {"copies", "copy_file_range,sendfile,write"},
        {"flushes", "fsync,fdatasync"},
    };
    // The move to a new name (through the work name), and, with another
    // package of that name there, the move of a numbered duplicate.
    const std::string other = test::zipBytes({{"eboot.bin", "another package of that name"}});
    const std::string first =
        test::zipBytes({{"sce_sys/param.sfo", test::appSfo("EFGH67890", "First", sfo)},
                        {"eboot.bin", "another game"}},
                       test::ZipMethod::Store);
    struct Move {
        const char* name;
        bool duplicate;
        std::vector<std::string> findable;  // where a run finds the package
        std::vector<std::string> after;     // where it may lie after the next run
    };
    const std::string title = "classes/XY/ABCD12345/";
    const Move moves[] = {
        {"new name",
         false,
         {"src/GAME.vpk", title + "GAME.VPK", title + "GAME.VPK.kestrow-case"},
         {"src/GAME.vpk", title + "GAME.VPK"}},
        {"numbered duplicate",
         true,
         {"src/GAME.vpk", title + "GAME.VPK_0.vpk"},
         {title + "GAME.VPK_0.vpk", title + "GAME.VPK_1.vpk"}},
    };
    // LeakSanitizer cannot run under ptrace, and ends a traced program that
    // was not killed with exit code 1: a sanitizer build leaves leaks to the
    // runs that are not traced.
    const char* asan = std::getenv("ASAN_OPTIONS");
    const std::string noLeakCheck = "ASAN_OPTIONS=" + std::string(asan ? asan : "") +
                                    (asan && *asan ? ":" : "") + "detect_leaks=0";
    auto among = [](const std::string& p, const std::vector<std::string>& names) {
        return std::find(names.begin(), names.end(), p) != names.end();
    };
    // Every move on one disk first: where no disk can be mounted, the test
    // skips only the moves across two.
    for (bool otherDisk : {false, true}) {
        for (const auto& move : moves) {
            for (const auto& kind : kinds) {
                bool finished = false;
                for (int n = 1; n <= 200 && !finished; ++n) {
                    SCOPED_TRACE(std::string(move.name) +
                                 (otherDisk ? ", across disks, " : ", one disk, ") + kind.name +
                                 " " + std::to_string(n));
                    const std::string run = dir.mkdir("run");
                    dir.write("run/src/GAME.vpk", package);
                    const std::string classes = dir.mkdir("run/classes");
                    std::optional<test::SmallDisk> disk;
                    if (otherDisk) {
                        disk.emplace(classes, "8m");
                        if (!disk->mounted()) GTEST_SKIP() << "cannot mount a small tmpfs here";
                    }
                    if (move.duplicate) dir.write("run/" + title + "GAME.VPK", other);
                    // An earlier run filed another game and left the tree
                    // settled: the killed run must unsettle it before its
                    // first move, or the next run would not look for what
                    // the kill left.
                    dir.write("run/first/FIRST.vpk", first);
                    ASSERT_EQ(test::runProgram({test::kestrowExe(), "--program-folder", app,
                                                "classify", run + "/first", classes})
                                  .exitCode,
                              0);
                    const std::vector<std::string> classify = {test::kestrowExe(),
                                                               "--program-folder",
                                                               app,
                                                               "classify",
                                                               run + "/src",
                                                               classes,
                                                               "--duplicates",
                                                               move.duplicate ? "rename" : "keep"};
                    std::vector<std::string> killed = {
                        strace,
                        "-f",
                        "-o",
                        "/dev/null",
                        "-E",
                        noLeakCheck,
                        "-e",
                        std::string("trace=") + kind.calls,
                        "-e",
                        std::string("inject=") + kind.calls + ":signal=KILL:when=" + std::to_string(n)};
                    killed.insert(killed.end(), classify.begin(), classify.end());
                    auto r = test::runProgram(killed);
                    finished = r.exitCode != 128 + 9;
                    if (finished) {
                        EXPECT_EQ(r.exitCode, 0) << r.err;
                    }

                    // Killed or not, the package is whole under a name the
                    // next run finds (a whole copy not yet named is no such
                    // name), and the other package is untouched.
                    const auto before = copiesOf(package, run);
                    EXPECT_TRUE(std::any_of(before.begin(), before.end(), [&](const std::string& p) {
                        return among(p, move.findable);
                    })) << "the package is not where a run finds it";

                    r = test::runProgram(classify);
                    EXPECT_EQ(r.exitCode, 0) << r.err;
                    // The next run finishes the move: the package is at its
                    // place (a source the kill left beside its finished copy
                    // is a duplicate, handled as the mode says), whole, and
                    // no work file is left.
                    const auto after = copiesOf(package, run);
                    EXPECT_FALSE(after.empty());
                    for (const auto& p : after) EXPECT_TRUE(among(p, move.after)) << p;
                    if (!move.duplicate)
                        EXPECT_EQ(test::readFile(classes + "/XY/ABCD12345/GAME.VPK"), package);
                    else
                        EXPECT_EQ(test::readFile(classes + "/XY/ABCD12345/GAME.VPK"), other);
                    for (const auto& p : test::treePaths(classes))
                        EXPECT_FALSE(isWorkName(p)) << p << " left behind";
                    disk.reset();
                    fs::removeTree(run);
                }
                EXPECT_TRUE(finished) << kind.name << ": the run never got past its calls";
            }
        }
    }
#endif
}

}  // namespace
}  // namespace kestrow::classify
