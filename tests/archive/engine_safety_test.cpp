// Both archive engines on archives that lie, collide, break off or try to
// write outside: a full disk, killed runs, multi-volume sets, hostile entries.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "archive/volumes.h"
#include "engines_fixture.h"
#include "fixtures/rar_writer.h"
#include "fixtures/stored_zip.h"

namespace kestrow::engines_test {
namespace {

// Archives whose headers declare another size than their data holds: the
// lying entry fails the job (nothing of the declared size is ever allocated)
// and nothing of the archive reaches the output folder.
TEST_P(Engines, LyingSizesFailTheEntryAndLeaveNoFile) {
    const std::string sfo = "PSF-12-bytes";
    constexpr std::uint64_t kTiB = 1ull << 40, k4GiB = 1ull << 32;
    struct Case {
        std::string name;
        std::string bytes;
        bool libarchiveOnly = false;
    };
    auto zip = [&](std::uint64_t declared) {
        return test::makeStoredZip({{"a.txt", "honest"}, {"sce_sys/param.sfo", sfo, declared}});
    };
    auto rar4 = [&](std::uint64_t declared) {
        return test::makeRar4({{"a.txt", "honest"}, {"sce_sys/param.sfo", sfo, false, declared}});
    };
    auto rar5 = [&](std::uint64_t declared) {
        return test::makeRar5({{"a.txt", "honest"}, {"sce_sys/param.sfo", sfo, false, declared}});
    };
    const std::vector<Case> cases = {
        {"zip-1tib-larger.vpk", zip(kTiB + sfo.size())},
        {"zip-4gib-larger.vpk", zip(k4GiB + sfo.size())},
        {"zip-larger.vpk", zip(sfo.size() + 100)},
        {"zip-smaller.vpk", zip(sfo.size() - 5)},
        {"rar4-16gib-larger.rar", rar4(16 * k4GiB + sfo.size()), true},
        {"rar4-larger.rar", rar4(sfo.size() + 100), true},
        {"rar4-smaller.rar", rar4(sfo.size() - 5), true},
        {"rar5-1tib-larger.rar", rar5(kTiB + sfo.size()), true},
        {"rar5-smaller.rar", rar5(sfo.size() - 5), true},
    };
    for (const auto& c : cases) {
        if (c.libarchiveOnly && sevenZip()) continue;
        std::string out = tmp / ("out-" + c.name);
        EXPECT_EQ(tool->extractAll(input(c.name, c.bytes), out, {}), Outcome::Failed) << c.name;
        EXPECT_FALSE(tool->lastError().empty()) << c.name;
        EXPECT_FALSE(fs::exists(out + "/sce_sys/param.sfo")) << c.name;
        for (const auto& [path, bytes] : test::treeFiles(out))
            EXPECT_LE(bytes.size(), 100u) << path;
        if (!sevenZip()) {
            EXPECT_NE(tool->lastError().find("sce_sys/param.sfo"), std::string::npos) << c.name;
        }
        EXPECT_FALSE(fs::exists(out)) << c.name;
        EXPECT_EQ(workFiles(tmp.path()), std::vector<std::string>()) << c.name;

        // The probe of the classification and the archive conversion alike.
        std::string probe = tmp / ("probe-" + c.name);
        EXPECT_EQ(tool->extractOne(tmp / ("in/" + c.name), probe, "sce_sys/param.sfo", {}),
                  Outcome::Failed)
            << c.name;
        EXPECT_FALSE(fs::exists(probe + "/param.sfo")) << c.name;
    }
}

// Two entries with one name fail the package with their name, whichever
// thread would write first: neither of them is taken for the real one.
TEST_P(Engines, TwoEntriesWithOneNameFailThePackage) {
    std::vector<ZipEntry> entries;
    for (int i = 0; i < 40; ++i)
        entries.push_back({"f" + std::to_string(i) + ".bin", test::randomBytes(4096, i)});
    entries.insert(entries.begin() + 3, {"dup.txt", test::randomBytes(1 << 20, 77)});
    entries.push_back({"dup.txt", "later"});
    std::string out = tmp / "out";
    for (int run = 0; run < 3; ++run) {
        ASSERT_EQ(tool->extractAll(input("dup.vpk", test::makeZip(entries)), out, {}),
                  Outcome::Failed);
        EXPECT_EQ(tool->lastError(), "压缩包中有两个条目写到同一个文件：dup.txt");
        EXPECT_FALSE(fs::exists(out));
    }
}

// A full disk: the job fails and says so, and no file is left partial.
TEST_P(Engines, AFullDiskFailsTheJobAndLeavesNothingPartial) {
    const std::string disk = tmp.mkdir("disk");
    test::SmallDisk small(disk, "1m");
    if (!small.mounted()) GTEST_SKIP() << "cannot mount a small tmpfs here";
    std::string zip =
        input("big.vpk",
              test::makeZip({{"small.txt", "small"}, {"big.bin", test::randomBytes(3 << 20, 9)}},
                            {ZipCipher::None, "", true}));
    std::string out = disk + "/game";
    EXPECT_EQ(tool->extractAll(zip, out, {}), Outcome::Failed);
    if (!sevenZip()) {
        EXPECT_NE(tool->lastError().find("磁盘空间不足"), std::string::npos) << tool->lastError();
    }
    EXPECT_FALSE(fs::exists(out + "/big.bin"));
    EXPECT_EQ(workFiles(disk), std::vector<std::string>());
}

// Work files of a run that was killed are removed by the next extraction
// into their folder, and packing never takes them as content.
TEST_P(Engines, WorkFilesOfAKilledRunNeitherStayNorArePacked) {
    const std::string dead = ".kestrow-2147483646-0.part";  // no process has this id
    const std::string live = ".kestrow-" + std::to_string(::getpid()) + "-999.part";
    tmp.write("out/sub/" + dead, "stale");
    tmp.write("out/" + dead, "stale");
    tmp.mkdir("out/.kestrow-2147483646-1.stage/x");
    tmp.write("out/sub/" + live, "being written");
    std::string zip = input("g.vpk", test::makeZip({{"sub/a.txt", "a"}, {"b.txt", "b"}}));
    ASSERT_EQ(tool->extractAll(zip, tmp / "out/sub/..", {}), Outcome::Ran);
    if (!sevenZip()) {
        EXPECT_FALSE(fs::exists(tmp / ("out/sub/" + dead)));
        EXPECT_FALSE(fs::exists(tmp / ("out/" + dead)));
        EXPECT_FALSE(fs::exists(tmp / "out/.kestrow-2147483646-1.stage"));
        EXPECT_TRUE(fs::exists(tmp / ("out/sub/" + live)));
    }
    tmp.write("dlc/addcont/" + dead, "stale");
    tmp.write("dlc/addcont/c.txt", "c");
    ASSERT_EQ(tool->addToZip(tmp / "dlc/addcont.zip", {tmp / "dlc/addcont"}, {}), Outcome::Ran);
    EXPECT_EQ(withoutFolders(test::readArchive(tmp / "dlc/addcont.zip")),
              (Files{{"addcont/c.txt", "c"}}));
}

// Multi-volume RAR sets, read from their first volume: RAR 4 in both
// namings and RAR 5, with an entry running on from one volume to the next.
TEST_P(Engines, MultiVolumeSetsAreReadWholeFromTheirFirstVolume) {
    if (sevenZip()) GTEST_SKIP() << "Debian's 7zz reads no RAR";
    const std::vector<test::RarEntry> entries = {{"sce_sys/param.sfo", "PSF-game"},
                                                 {"eboot.bin", test::randomBytes(3000, 5)},
                                                 {"data/late.bin", test::randomBytes(500, 6)}};
    struct Case {
        std::string dir;
        std::vector<std::string> names;
        std::vector<std::string> volumes;
    };
    const std::vector<Case> cases = {
        {"r4",
         {"GAME.part1.rar", "GAME.part2.rar", "GAME.part3.rar"},
         test::makeRar4Volumes(entries, 1500)},
        {"r4old", {"OLD.rar", "OLD.r00", "OLD.r01"}, test::makeRar4Volumes(entries, 1500)},
        {"r5",
         {"GAME.part01.rar", "GAME.part02.rar", "GAME.part03.rar"},
         test::makeRar5Volumes(entries, 1500)},
    };
    for (const auto& c : cases) {
        ASSERT_EQ(c.volumes.size(), c.names.size()) << c.dir;
        for (std::size_t i = 0; i < c.names.size(); ++i)
            tmp.write(c.dir + "/" + c.names[i], c.volumes[i]);
        std::string first = tmp / (c.dir + "/" + c.names[0]);
        std::string out = tmp / ("out-" + c.dir);
        ASSERT_EQ(tool->extractAll(first, out, {}), Outcome::Ran)
            << c.dir << " " << tool->lastError();
        Files expected;
        for (const auto& e : entries) expected.emplace_back(e.name, e.data);
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(digested(test::treeFiles(out)), digested(expected)) << c.dir;
        EXPECT_TRUE(archive::isLaterVolume(tmp / (c.dir + "/" + c.names[1]))) << c.dir;
        EXPECT_FALSE(archive::isLaterVolume(first)) << c.dir;

        // Without its last volume the set fails and names what is missing.
        ASSERT_TRUE(fs::rename(tmp / (c.dir + "/" + c.names[2]), tmp / (c.dir + "-away")));
        std::string cut = tmp / ("cut-" + c.dir);
        EXPECT_EQ(tool->extractAll(first, cut, {}), Outcome::Failed) << c.dir;
        EXPECT_NE(tool->lastError().find(c.names[2]), std::string::npos) << tool->lastError();
        EXPECT_TRUE(test::treeFiles(cut).empty()) << c.dir;
    }
}

// Archives that try to write outside the output folder, or that break off:
// nothing lands outside, nothing hangs, and the in-process engine leaves no
// partial file and no link.
TEST_P(Engines, HostileArchives) {
    const std::string root = tmp.mkdir("h");
    const std::string outside = tmp.mkdir("h/outside");
    tmp.write("h/outside/keep.txt", "keep");
    const std::string absTarget = tmp / "abs-target";

    std::string truncated = test::makeZip({{"first.txt", "first"},
                                           {"big.bin", test::randomBytes(1 << 20, 3)},
                                           {"last.txt", "last"}},
                                          {ZipCipher::None, "", true});
    truncated.resize(truncated.size() * 6 / 10);

    std::string bad(100 << 10, 'b');
    for (std::size_t i = 0; i < bad.size(); i += 7) bad[i] = static_cast<char>('a' + i % 13);
    std::string corrupt = test::makeZip({{"good.txt", "good"}, {"bad.txt", bad}});
    // Damage the deflated data of bad.txt (it follows good.txt's record).
    std::size_t at = corrupt.find("bad.txt") + 7 + 40;
    for (std::size_t i = 0; i < 16; ++i)
        corrupt[at + i] = static_cast<char>(corrupt[at + i] ^ 0x5A);

    struct Case {
        std::string name;
        std::string bytes;
        Outcome outcome;
        std::vector<std::string> present;  // must be extracted (by 7-Zip: when it ran)
        std::vector<std::string> absent;   // must not be in the output
        bool libarchiveOnly = false;
        std::function<void(const std::string& out)> prepare = nullptr;
    };
    const std::vector<Case> cases = {
        // A name that would leave the output folder fails the package:
        // nothing of it is written, the sound entries neither.
        {"dotdot.vpk",
         test::makeZip({{"../escape.txt", "x"}, {"../../escape2.txt", "x"}, {"ok.txt", "ok"}}),
         Outcome::Failed,
         {},
         {"ok.txt"}},
        {"absolute.zip",
         test::makeZip({{absTarget + "/x.txt", "abs"}, {"ok.txt", "ok"}}),
         Outcome::Failed,
         {},
         {"ok.txt"}},
        // Link entries are never created; an entry below one (a file where
        // another entry needs a folder) fails the package.
        {"link-relative.zip",
         test::makeZip({{"link", "../outside", ZipEntry::Symlink}, {"link/x.txt", "through"}}),
         Outcome::Failed,
         {},
         {}},
        {"link-absolute.zip",
         test::makeZip({{"abs", outside, ZipEntry::Symlink}, {"abs/y.txt", "through"}}),
         Outcome::Failed,
         {},
         {}},
        // A link already in the output folder is not followed either: the
        // entry behind it fails.
        {"existing-link.zip",
         test::makeZip({{"pre/z.txt", "through"}}),
         Outcome::Failed,
         {},
         {},
         false,
         [&](const std::string& out) {
             fs::makeDirs(out);
             ASSERT_TRUE(test::linkTo(outside, out + "/pre"));
         }},
        {"truncated.vpk", truncated, Outcome::Failed, {"first.txt"}, {"big.bin", "last.txt"}},
        {"corrupt.vpk", corrupt, Outcome::Failed, {"good.txt"}, {"bad.txt"}},
        {"wrong-password.zip",
         test::makeZip({{"s.txt", "secret"}}, {ZipCipher::ZipCrypto, "right"}),
         Outcome::Failed,
         {},
         {"s.txt"}},
        {"text.vpk", "this is not a package\r\n", Outcome::Failed, {}, {}},
        {"empty.vpk", "", Outcome::Failed, {}, {}},
        {"dotdot.rar",
         test::makeRar4({{"../escape.txt", "x"}, {"ok.txt", "ok"}}),
         Outcome::Failed,
         {},
         {"ok.txt"},
         true},
    };
    for (const auto& c : cases) {
#ifdef _WIN32
        // MinGW's library makes no symbolic links: the row that needs one
        // is left out there.
        if (c.prepare) continue;
#endif
        if (c.libarchiveOnly && sevenZip()) continue;
        std::string out = root + "/out-" + c.name;
        if (c.prepare) c.prepare(out);
        std::string archive = input(c.name, c.bytes);
        Outcome ran = c.name == "wrong-password.zip"
                          ? tool->extractAllWithPassword(archive, "wrong", out, {})
                          : tool->extractAll(archive, out, {});
        EXPECT_EQ(ran, c.outcome) << c.name;
        EXPECT_EQ(tool->lastError().empty(), c.outcome == Outcome::Ran) << c.name;

        EXPECT_EQ(test::treeFiles(outside), (Files{{"keep.txt", "keep"}})) << c.name;
        EXPECT_FALSE(fs::exists(root + "/escape.txt")) << c.name;
        EXPECT_FALSE(fs::exists(tmp / "escape2.txt")) << c.name;
        EXPECT_FALSE(fs::exists(absTarget)) << c.name;
        if (c.outcome == Outcome::Ran) {
            for (const auto& p : c.present) {
                EXPECT_TRUE(fs::isFile(out + "/" + p)) << c.name << " " << p;
            }
        }
        for (const auto& p : c.absent)
            EXPECT_FALSE(fs::exists(out + "/" + p)) << c.name << " " << p;
        std::vector<std::string> expectedLeft;
        if (c.prepare) expectedLeft.push_back("pre");
        EXPECT_EQ(leftovers(out), expectedLeft) << c.name;
        EXPECT_EQ(workFiles(root), std::vector<std::string>()) << c.name;
    }
}

}  // namespace
}  // namespace kestrow::engines_test
