// kestrow classify killed in the middle of its move: strace stops the
// program with SIGKILL on the Nth rename, removal, copy or flush it makes,
// for every N the run reaches, on one disk and across two. Whatever the
// moment, the package is whole under a name the next run finds, and the
// next run finishes the move and leaves no work file behind.
#include <gtest/gtest.h>

#include <algorithm>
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

// The calls of one kind that the kill waits for.
struct Calls {
    const char* name;
    const char* calls;
};

// One way of moving the package, and where a run may find it.
struct Move {
    const char* name;
    bool duplicate;                     // another package of that name is there already
    std::vector<std::string> findable;  // where a run finds the package
    std::vector<std::string> after;     // where it may lie after the next run
};

// What every run shares: strace, the program folder, the package, the other
// package of its name, and the title folder below the class tree.
struct KillSetup {
    test::TempDir& dir;
    std::string strace, app, package, other, title;
};

enum class RunEnd { Killed, Finished, NoSmallDisk };

bool among(const std::string& p, const std::vector<std::string>& names) {
    return std::find(names.begin(), names.end(), p) != names.end();
}

// classify killed at the n-th call of kind, then run once more: the package
// is whole where a run finds it after the kill, and at its place after the
// run. Finished when the first run got past its n-th call and was not
// killed.
RunEnd killAtCall(const KillSetup& s, const Move& move, bool otherDisk, const Calls& kind, int n) {
    SCOPED_TRACE(std::string(move.name) + (otherDisk ? ", across disks, " : ", one disk, ") +
                 kind.name + " " + std::to_string(n));
    const std::string run = s.dir.mkdir("run");
    s.dir.write("run/src/GAME.vpk", s.package);
    const std::string classes = s.dir.mkdir("run/classes");
    std::optional<test::SmallDisk> disk;
    if (otherDisk) {
        disk.emplace(classes, "8m");
        if (!disk->mounted()) return RunEnd::NoSmallDisk;
    }
    if (move.duplicate) s.dir.write("run/" + s.title + "GAME.VPK", s.other);
    const std::vector<std::string> classify = {test::kestrowExe(),
                                               "--program-folder",
                                               s.app,
                                               "classify",
                                               run + "/src",
                                               classes,
                                               "--duplicates",
                                               move.duplicate ? "rename" : "keep"};
    std::vector<std::string> killed = {
        s.strace, "-f",
        "-o",     "/dev/null",
        "-e",     std::string("trace=") + kind.calls,
        "-e",     std::string("inject=") + kind.calls + ":signal=KILL:when=" + std::to_string(n)};
    killed.insert(killed.end(), classify.begin(), classify.end());
    auto r = test::runProgram(killed);
    const bool finished = r.exitCode != 128 + 9;
    if (finished) {
        EXPECT_EQ(r.exitCode, 0) << r.err;
    }

    // Killed or not, the package is whole under a name the next run finds
    // (a whole copy not yet named is no such name), and the other package
    // is untouched.
    const auto before = copiesOf(s.package, run);
    EXPECT_TRUE(std::any_of(before.begin(), before.end(), [&](const std::string& p) {
        return among(p, move.findable);
    })) << "the package is not where a run finds it";

    r = test::runProgram(classify);
    EXPECT_EQ(r.exitCode, 0) << r.err;
    // The next run finishes the move: the package is at its place (a source
    // the kill left beside its finished copy is a duplicate, handled as the
    // mode says), whole, and no work file is left.
    const auto after = copiesOf(s.package, run);
    EXPECT_FALSE(after.empty());
    for (const auto& p : after) EXPECT_TRUE(among(p, move.after)) << p;
    EXPECT_EQ(test::readFile(classes + "/XY/ABCD12345/GAME.VPK"),
              move.duplicate ? s.other : s.package);
    for (const auto& p : test::treePaths(classes))
        EXPECT_FALSE(isWorkName(p)) << p << " left behind";
    disk.reset();
    fs::removeTree(run);
    return finished ? RunEnd::Finished : RunEnd::Killed;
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

    const Calls kinds[] = {
        {"renames", "rename,renameat,renameat2"},
        {"removals", "unlink,unlinkat"},
        {"copies", "copy_file_range,sendfile,write"},
        {"flushes", "fsync,fdatasync"},
    };
    // The move to a new name (through the work name), and, with another
    // package of that name there, the move of a numbered duplicate.
    const KillSetup setup{dir,
                          strace,
                          app,
                          package,
                          test::zipBytes({{"eboot.bin", "another package of that name"}}),
                          "classes/XY/ABCD12345/"};
    const std::string& title = setup.title;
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
    for (const auto& move : moves) {
        for (bool otherDisk : {false, true}) {
            for (const auto& kind : kinds) {
                RunEnd end = RunEnd::Killed;
                for (int n = 1; n <= 200 && end == RunEnd::Killed; ++n) {
                    end = killAtCall(setup, move, otherDisk, kind, n);
                    if (end == RunEnd::NoSmallDisk)
                        GTEST_SKIP() << "cannot mount a small tmpfs here";
                }
                EXPECT_EQ(end, RunEnd::Finished)
                    << kind.name << ": the run never got past its calls";
            }
        }
    }
#endif
}

}  // namespace
}  // namespace kestrow::classify
