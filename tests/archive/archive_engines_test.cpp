// Both archive engines on the same archives: the in-process libarchive engine
// and the 7-Zip command-line engine (Debian's 7zz linked into a program
// folder's bin; those runs are skipped when it is not installed).
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <map>
#include <regex>
#include <set>

#include "archive/archive_job.h"
#include "archive/engines.h"
#include "archive/volumes.h"
#include "archive/zip_writer.h"
#include "fixtures/fake_platform.h"
#include "fixtures/rar_writer.h"
#include "fixtures/run_program.h"
#include "fixtures/stored_zip.h"
#include "fixtures/temp_dir.h"
#include "platform/posix_process.h"
#include "services/fs.h"
#include "services/tool_runner.h"
#include "zip_fixtures.h"

namespace kestrow {
namespace {

using archive::Outcome;
using archive::RunOptions;
using test::ZipCipher;
using test::ZipEntry;
using Files = std::vector<std::pair<std::string, std::string>>;

using test::has7zz;
using test::k7zz;
using test::shell;

// Paths below a folder that an engine must never leave behind: our own
// temporary files and symbolic links.
std::vector<std::string> leftovers(const std::string& folder) {
    std::vector<std::string> bad;
    for (const auto& p : test::treePaths(folder)) {
        struct stat st {};
        if (fs::fileName(p).rfind(".kestrow-", 0) == 0 || p.find(".tmp") != std::string::npos ||
            (::lstat((folder + "/" + p).c_str(), &st) == 0 && S_ISLNK(st.st_mode)))
            bad.push_back(p);
    }
    return bad;
}

// Work files and staging folders of either engine anywhere below a folder.
std::vector<std::string> workFiles(const std::string& folder) {
    std::vector<std::string> found;
    for (const auto& p : test::treePaths(folder))
        if (fs::fileName(p).rfind(".kestrow-", 0) == 0) found.push_back(p);
    return found;
}

// Files whose large contents are shown by size and hash, so that a failing
// comparison prints short lines and never the data.
Files digested(Files files) {
    for (auto& [path, bytes] : files)
        if (bytes.size() > 256) {
            std::uint64_t h = 1469598103934665603ull;
            for (unsigned char c : bytes) h = (h ^ c) * 1099511628211ull;
            bytes = "<" + std::to_string(bytes.size()) + " bytes, hash " + std::to_string(h) + ">";
        }
    return files;
}

Files withoutFolders(const Files& entries) {
    Files out;
    for (const auto& e : entries)
        if (!e.first.empty() && e.first.back() != '/') out.push_back(e);
    std::sort(out.begin(), out.end());
    return out;
}

enum class Engine { Libarchive, SevenZip };

class Engines : public ::testing::TestWithParam<Engine> {
protected:
    test::TempDir tmp;
    platform::PosixProcessLauncher launcher;
    test::FakePump pump;
    test::FakeToolWindows windows;
    runner::ToolRunner runner{launcher, pump, windows};
    std::unique_ptr<archive::ArchiveTool> tool;
    std::string app;

    void SetUp() override {
        app = tmp.mkdir("app");
        tmp.mkdir("app/bin");
        if (sevenZip()) {
            if (!has7zz()) GTEST_SKIP() << "7zz is not installed";
            ASSERT_EQ(::symlink(k7zz, (app + "/bin/7zz").c_str()), 0);
        }
        tool = archive::makeArchiveTool(app, runner);
        ASSERT_EQ(tool->isCommandLine(), sevenZip());
    }
    void TearDown() override { launcher.terminateAll(); }

    bool sevenZip() const { return GetParam() == Engine::SevenZip; }
    std::string input(const std::string& name, const std::string& bytes) {
        return tmp.write("in/" + name, bytes);
    }
};

std::string engineName(const ::testing::TestParamInfo<Engine>& info) {
    return info.param == Engine::Libarchive ? "libarchive" : "sevenzip";
}

INSTANTIATE_TEST_SUITE_P(, Engines, ::testing::Values(Engine::Libarchive, Engine::SevenZip),
                         engineName);

TEST_P(Engines, RealPackagesExtractWhole) {
    std::string dir = std::string(KESTROW_REALDATA) + "/vpk";
    auto vpks = fs::listFiles(dir);
    vpks.erase(std::remove_if(vpks.begin(), vpks.end(),
                              [](const std::string& p) { return fs::kindOf(p) != "VPK"; }),
               vpks.end());
    if (vpks.empty()) GTEST_SKIP() << "no real packages in " << dir;
    const std::regex entry(
        R"re("name": "([^"]*)",\s*"size": (\d+),[^}]*"is_dir": (true|false))re");
    for (const auto& vpk : vpks) {
        std::string out = tmp / ("out/" + fs::fileName(vpk));
        ASSERT_EQ(tool->extractAll(vpk, out, {}), Outcome::Ran);
        std::string listing = test::readFile(vpk + ".json");
        int files = 0;
        for (std::sregex_iterator m(listing.begin(), listing.end(), entry), end; m != end; ++m) {
            std::string name = (*m)[1];
            if ((*m)[3] == "true") {
                EXPECT_TRUE(fs::isDir(out + "/" + name)) << vpk << " " << name;
            } else {
                ++files;
                EXPECT_EQ(fs::fileSize(out + "/" + name), std::stoull((*m)[2])) << vpk << " " << name;
            }
        }
        EXPECT_GT(files, 0) << vpk;
        EXPECT_EQ(digested(test::treeFiles(out)), digested(withoutFolders(test::readArchive(vpk)))) << vpk;
    }
}

TEST_P(Engines, ExtractAllKeepsFoldersAndOverwrites) {
    const std::string big = test::randomBytes(300 << 10);
    const std::string text(200 << 10, 'k');
    struct Case {
        std::string name;
        std::string bytes;
        bool libarchiveOnly;  // Debian's 7zz has no RAR support
    };
    std::vector<test::RarEntry> rar = {{"a.txt", "new"}, {"sub", "", true}, {"sub/b.bin", big},
                                       {"sub/deep/c.txt", text}, {"empty", "", true},
                                       {"zero.txt", ""}};
    std::vector<ZipEntry> zip = {{"a.txt", "new"},       {"sub/", "", ZipEntry::Folder},
                                 {"sub/b.bin", big},     {"sub/deep/c.txt", text},
                                 {"empty/", "", ZipEntry::Folder}, {"zero.txt", ""}};
    const std::vector<Case> cases = {
        {"game.vpk", test::makeZip(zip), false},
        {"stored.zip", test::makeZip(zip, {ZipCipher::None, "", true}), false},
        {"game.rar", test::makeRar4(rar), true},
        {"game5.rar", test::makeRar5(rar), true},
    };
    for (const auto& c : cases) {
        if (c.libarchiveOnly && sevenZip()) continue;
        std::string out = tmp.mkdir("out-" + c.name);
        tmp.write("out-" + c.name + "/a.txt", "old");
        tmp.write("out-" + c.name + "/keep.txt", "mine");
        ASSERT_EQ(tool->extractAll(input(c.name, c.bytes), out, {}), Outcome::Ran);
        EXPECT_EQ(test::treeFiles(out), (Files{{"a.txt", "new"},
                                               {"keep.txt", "mine"},
                                               {"sub/b.bin", big},
                                               {"sub/deep/c.txt", text},
                                               {"zero.txt", ""}}))
            << c.name;
        EXPECT_TRUE(fs::isDir(out + "/empty")) << c.name;
        EXPECT_EQ(leftovers(out), std::vector<std::string>()) << c.name;
    }
}

TEST_P(Engines, EncryptedZipOpensWithItsPasswordOnly) {
    const std::string secret = "secret table\r\n" + std::string(50000, 'x');
    for (ZipCipher cipher : {ZipCipher::ZipCrypto, ZipCipher::Aes256}) {
        std::string name = cipher == ZipCipher::ZipCrypto ? "zipcrypto.zip" : "aes.zip";
        std::string zip = input(name, test::makeZip({{"xzb.txt", secret}}, {cipher, "kvr480317"}));
        std::string good = tmp / ("good-" + name), wrong = tmp / ("wrong-" + name),
                    none = tmp / ("none-" + name);
        ASSERT_EQ(tool->extractAllWithPassword(zip, "kvr480317", good, {}), Outcome::Ran);
        EXPECT_EQ(test::readFile(good + "/xzb.txt"), secret) << name;
        // A wrong or missing password fails the job and leaves no file at
        // all (7-Zip itself would leave an empty one).
        EXPECT_EQ(tool->extractAllWithPassword(zip, "nope", wrong, {}), Outcome::Failed);
        EXPECT_FALSE(tool->lastError().empty());
        EXPECT_EQ(tool->extractAll(zip, none, {}), Outcome::Failed);
        for (const auto& out : {wrong, none}) {
            EXPECT_FALSE(fs::exists(out + "/xzb.txt")) << name;
        }
        EXPECT_EQ(workFiles(tmp.path()), std::vector<std::string>()) << name;
    }
}

TEST_P(Engines, ExtractOneTakesTheEntryFromTheTopOnly) {
    struct Case {
        std::string name;
        std::string bytes;
        const char* expected;           // content of out/param.sfo, or null: none
        bool libarchiveOnly = false;
        Outcome outcome = Outcome::Ran;
    };
    const std::vector<Case> cases = {
        {"both.vpk",
         test::makeZip({{"wrap/sce_sys/param.sfo", "nested"}, {"sce_sys/param.sfo", "top"}}), "top"},
        {"nested.zip", test::makeZip({{"wrap/sce_sys/param.sfo", "nested"}}), nullptr},
        // Whatever its case in the archive, and named as asked.
        {"upper.zip", test::makeZip({{"SCE_SYS/PARAM.SFO", "upper"}}), "upper"},
        {"top.rar", test::makeRar4({{"Sce_Sys/param.sfo", "rar"}, {"eboot.bin", "e"}}), "rar", true},
        // Of two entries with the name, the later.
        {"twice.vpk", test::makeZip({{"sce_sys/param.sfo", "first"}, {"sce_sys/param.sfo", "later"}}),
         "later"},
        {"not-an-archive.vpk", "just text\n", nullptr, false, Outcome::Failed},
    };
    for (const auto& c : cases) {
        if (c.libarchiveOnly && sevenZip()) continue;
        std::string out = tmp / ("probe-" + c.name);
        RunOptions opt;
        opt.spaceAfterToolName = true;  // the classification's form
        EXPECT_EQ(tool->extractOne(input(c.name, c.bytes), out, "sce_sys/param.sfo", opt),
                  c.outcome)
            << c.name;
        if (c.expected) {
            EXPECT_EQ(test::treeFiles(out), (Files{{"param.sfo", c.expected}})) << c.name;
        } else {
            EXPECT_TRUE(test::treeFiles(out).empty()) << c.name;
        }
    }
}

TEST_P(Engines, ExtractOneReplacesAnOlderFile) {
    std::string vpk = input("g.vpk", test::makeZip({{"sce_sys/param.sfo", "fresh"}}));
    std::string out = tmp.mkdir("probe");
    tmp.write("probe/param.sfo", "stale");
    ASSERT_EQ(tool->extractOne(vpk, out, "sce_sys/param.sfo", {}), Outcome::Ran);
    EXPECT_EQ(test::readFile(out + "/param.sfo"), "fresh");
}

TEST_P(Engines, AddToZipCreatesThenAddsAndReplaces) {
    const std::string random = test::randomBytes(200 << 10, 7);
    std::string text;
    for (int i = 0; i < 60000; ++i) text += "line " + std::to_string(i % 977) + " of the script\n";
    std::string dlc = tmp.mkdir("game/addcont");
    tmp.write("game/addcont/a.txt", "first");
    tmp.write("game/addcont/sub/b.bin", random);
    tmp.write("game/addcont/sub/c.txt", text);  // several MiB: compressed in chunks
    tmp.mkdir("game/addcont/sub/empty");
    std::string eboot = tmp.write("game/eboot.bin", "SCE\0eboot");
    std::string zip = tmp / "game/addcont.zip";

    ASSERT_EQ(tool->addToZip(zip, {dlc, eboot}, {}), Outcome::Ran);
    auto entries = test::readArchive(zip);
    std::set<std::string> names;
    for (const auto& e : entries) names.insert(e.first);
    for (const char* folder : {"addcont/", "addcont/sub/", "addcont/sub/empty/"})
        EXPECT_TRUE(names.count(folder)) << folder;
    EXPECT_EQ(digested(withoutFolders(entries)), digested(Files{{"addcont/a.txt", "first"},
                                              {"addcont/sub/b.bin", random},
                                              {"addcont/sub/c.txt", text},
                                              {"eboot.bin", "SCE\0eboot"}}));

    // Again: changed and new files replace and join, entries whose files are
    // gone from the folder stay, nothing is doubled.
    tmp.write("game/addcont/a.txt", "second");
    tmp.write("game/addcont/new.txt", "new");
    ASSERT_TRUE(fs::removeFile(dlc + "/sub/c.txt"));
    ASSERT_EQ(tool->addToZip(zip, {dlc}, {}), Outcome::Ran);
    entries = test::readArchive(zip);
    std::multiset<std::string> all;
    for (const auto& e : entries) all.insert(e.first);
    EXPECT_EQ(std::set<std::string>(all.begin(), all.end()).size(), all.size()) << "doubled entries";
    EXPECT_EQ(digested(withoutFolders(entries)), digested(Files{{"addcont/a.txt", "second"},
                                              {"addcont/new.txt", "new"},
                                              {"addcont/sub/b.bin", random},
                                              {"addcont/sub/c.txt", text},
                                              {"eboot.bin", "SCE\0eboot"}}));
    if (has7zz()) {
        EXPECT_TRUE(shell(std::string(k7zz) + " t \"" + zip + "\""));
    }
    EXPECT_EQ(leftovers(tmp / "game"), std::vector<std::string>());

    // The engine reads back what it wrote.
    std::string out = tmp / "back";
    ASSERT_EQ(tool->extractAll(zip, out, {}), Outcome::Ran);
    EXPECT_EQ(digested(test::treeFiles(out)), digested(withoutFolders(entries)));
    EXPECT_TRUE(fs::isDir(out + "/addcont/sub/empty"));
}

TEST_P(Engines, AddToZipLeavesAFileThatIsNoArchiveAlone) {
    std::string src = tmp.write("src/file.txt", "data");
    for (const std::string& bytes : {std::string("hello\n"), std::string()}) {
        std::string zip = tmp.write("z/target.zip", bytes);
        tool->addToZip(zip, {src}, {});
        EXPECT_EQ(test::readFile(zip), bytes);
    }
    EXPECT_EQ(test::treePaths(tmp / "z"), std::vector<std::string>{"target.zip"});
}

// Archives whose headers declare another size than their data holds: the
// lying entry fails the job and leaves no file (nothing of the declared size
// is ever allocated), the honest entries of the in-process engine stay.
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
        for (const auto& [path, bytes] : test::treeFiles(out)) EXPECT_LE(bytes.size(), 100u) << path;
        if (!sevenZip()) {
            EXPECT_NE(tool->lastError().find("sce_sys/param.sfo"), std::string::npos) << c.name;
            EXPECT_EQ(test::readFile(out + "/a.txt"), "honest") << c.name;
        }
        EXPECT_EQ(workFiles(tmp.path()), std::vector<std::string>()) << c.name;

        // The probe of the classification and the archive conversion alike.
        std::string probe = tmp / ("probe-" + c.name);
        EXPECT_EQ(tool->extractOne(tmp / ("in/" + c.name), probe, "sce_sys/param.sfo", {}),
                  Outcome::Failed)
            << c.name;
        EXPECT_FALSE(fs::exists(probe + "/param.sfo")) << c.name;
    }
}

// Of two entries with one name the later wins, whichever thread writes first.
TEST_P(Engines, TheLaterOfTwoEntriesWithOneNameWins) {
    std::vector<ZipEntry> entries;
    for (int i = 0; i < 40; ++i) entries.push_back({"f" + std::to_string(i) + ".bin", test::randomBytes(4096, i)});
    entries.insert(entries.begin() + 3, {"dup.txt", test::randomBytes(1 << 20, 77)});
    entries.push_back({"dup.txt", "later"});
    std::string out = tmp / "out";
    for (int run = 0; run < 3; ++run) {
        ASSERT_EQ(tool->extractAll(input("dup.vpk", test::makeZip(entries)), out, {}), Outcome::Ran);
        EXPECT_EQ(test::readFile(out + "/dup.txt"), "later");
    }
}

// A full disk: the job fails and says so, and no file is left partial.
TEST_P(Engines, AFullDiskFailsTheJobAndLeavesNothingPartial) {
    const std::string disk = tmp.mkdir("disk");
    test::SmallDisk small(disk, "1m");
    if (!small.mounted()) GTEST_SKIP() << "cannot mount a small tmpfs here";
    std::string zip = input("big.vpk", test::makeZip({{"small.txt", "small"},
                                                      {"big.bin", test::randomBytes(3 << 20, 9)}},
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
        {"r4", {"GAME.part1.rar", "GAME.part2.rar", "GAME.part3.rar"}, test::makeRar4Volumes(entries, 1500)},
        {"r4old", {"OLD.rar", "OLD.r00", "OLD.r01"}, test::makeRar4Volumes(entries, 1500)},
        {"r5", {"GAME.part01.rar", "GAME.part02.rar", "GAME.part03.rar"}, test::makeRar5Volumes(entries, 1500)},
    };
    for (const auto& c : cases) {
        ASSERT_EQ(c.volumes.size(), c.names.size()) << c.dir;
        for (std::size_t i = 0; i < c.names.size(); ++i) tmp.write(c.dir + "/" + c.names[i], c.volumes[i]);
        std::string first = tmp / (c.dir + "/" + c.names[0]);
        std::string out = tmp / ("out-" + c.dir);
        ASSERT_EQ(tool->extractAll(first, out, {}), Outcome::Ran) << c.dir << " " << tool->lastError();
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

    std::string truncated = test::makeZip(
        {{"first.txt", "first"}, {"big.bin", test::randomBytes(1 << 20, 3)}, {"last.txt", "last"}},
        {ZipCipher::None, "", true});
    truncated.resize(truncated.size() * 6 / 10);

    std::string bad(100 << 10, 'b');
    for (std::size_t i = 0; i < bad.size(); i += 7) bad[i] = static_cast<char>('a' + i % 13);
    std::string corrupt = test::makeZip({{"good.txt", "good"}, {"bad.txt", bad}});
    // Damage the deflated data of bad.txt (it follows good.txt's record).
    std::size_t at = corrupt.find("bad.txt") + 7 + 40;
    for (std::size_t i = 0; i < 16; ++i) corrupt[at + i] = static_cast<char>(corrupt[at + i] ^ 0x5A);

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
        {"dotdot.vpk",
         test::makeZip({{"../escape.txt", "x"}, {"../../escape2.txt", "x"}, {"ok.txt", "ok"}}),
         Outcome::Ran,
         {"ok.txt"},
         {}},
        {"absolute.zip", test::makeZip({{absTarget + "/x.txt", "abs"}, {"ok.txt", "ok"}}),
         Outcome::Ran, {"ok.txt"}, {}},
        // Link entries are passed over; 7-Zip calls such an archive an
        // error and then nothing of it is moved into place.
        {"link-relative.zip",
         test::makeZip({{"link", "../outside", ZipEntry::Symlink}, {"link/x.txt", "through"}}),
         sevenZip() ? Outcome::Failed : Outcome::Ran,
         {},
         {}},
        {"link-absolute.zip",
         test::makeZip({{"abs", outside, ZipEntry::Symlink}, {"abs/y.txt", "through"}}),
         sevenZip() ? Outcome::Failed : Outcome::Ran,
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
             ASSERT_EQ(::symlink(outside.c_str(), (out + "/pre").c_str()), 0);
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
        {"dotdot.rar", test::makeRar4({{"../escape.txt", "x"}, {"ok.txt", "ok"}}), Outcome::Ran,
         {"ok.txt"}, {}, true},
    };
    for (const auto& c : cases) {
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
        if (!sevenZip() || c.outcome == Outcome::Ran) {
            for (const auto& p : c.present) {
                EXPECT_TRUE(fs::isFile(out + "/" + p)) << c.name << " " << p;
            }
        }
        for (const auto& p : c.absent) EXPECT_FALSE(fs::exists(out + "/" + p)) << c.name << " " << p;
        std::vector<std::string> expectedLeft;
        if (c.prepare) expectedLeft.push_back("pre");
        EXPECT_EQ(leftovers(out), expectedLeft) << c.name;
        EXPECT_EQ(workFiles(root), std::vector<std::string>()) << c.name;
    }
}

TEST(LibarchiveEngine, GbkNamesWithoutTheUtf8Mark) {
    test::TempDir tmp;
    test::FakePump pump;
    platform::PosixProcessLauncher launcher;
    test::FakeToolWindows windows;
    runner::ToolRunner runner(launcher, pump, windows);
    auto tool = archive::makeArchiveTool(tmp.path(), runner);
    std::string zip = tmp.write("gbk.zip", test::makeZip({{"中文/名字.txt", "gbk"}, {"plain.txt", "p"}},
                                                         {ZipCipher::None, "", false, true}));
    ASSERT_EQ(tool->extractAll(zip, tmp / "out", {}), Outcome::Ran);
    EXPECT_EQ(test::treeFiles(tmp / "out"), (Files{{"plain.txt", "p"}, {"中文/名字.txt", "gbk"}}));

    // Adding the same name from disk replaces the entry, whatever code page
    // the archive used for it.
    tmp.write("src/中文/名字.txt", "utf8");
    ASSERT_EQ(tool->addToZip(zip, {tmp / "src/中文"}, {}), Outcome::Ran);
    std::map<std::string, int> seen;
    for (const auto& e : test::readArchive(zip)) ++seen[e.first];
    EXPECT_EQ(seen["中文/名字.txt"], 1);
    ASSERT_EQ(tool->extractAll(zip, tmp / "out2", {}), Outcome::Ran);
    EXPECT_EQ(test::treeFiles(tmp / "out2"), (Files{{"plain.txt", "p"}, {"中文/名字.txt", "utf8"}}));
}

// The ZIP writer on archives from other writers: entries are carried over as
// they are (encrypted ones included), and ZIP64 records are read and written.
TEST(ZipWriter, CarriesOverEntriesOfOtherArchives) {
    test::TempDir tmp;
    std::string add = tmp.write("src/added.txt", "added");
    struct Case {
        std::string name;
        std::function<std::string()> make;  // returns the archive's path
        std::string password;
        Files before;
    };
    const std::string big = test::randomBytes(70000, 9);
    const std::vector<Case> cases = {
        {"libarchive.zip",
         [&] { return tmp.write("libarchive.zip", test::makeZip({{"x/a.txt", "aaa"}, {"b.bin", big}})); },
         "",
         {{"b.bin", big}, {"x/a.txt", "aaa"}}},
        {"aes.zip",
         [&] {
             return tmp.write("aes.zip", test::makeZip({{"s.txt", "secret"}}, {ZipCipher::Aes256, "pw"}));
         },
         "pw",
         {{"s.txt", "secret"}}},
        {"zipcrypto.zip",
         [&] {
             return tmp.write("zc.zip", test::makeZip({{"s.txt", "secret"}}, {ZipCipher::ZipCrypto, "pw"}));
         },
         "pw",
         {{"s.txt", "secret"}}},
        {"zip64.zip",
         [&] {
             tmp.write("z64/one.txt", "one");
             tmp.write("z64/two.bin", big);
             archive::detail::JobControl job;
             archive::zip::WriterOptions opt;
             opt.forceZip64 = true;
             archive::zip::addToZip(tmp / "zip64.zip", {tmp / "z64"}, job, opt);
             return tmp / "zip64.zip";
         },
         "",
         {{"z64/one.txt", "one"}, {"z64/two.bin", big}}},
        {"7zz.zip",
         [&] {
             if (!has7zz()) return std::string();
             tmp.write("seven/f.txt", std::string(10000, 'f'));
             shell(std::string(k7zz) + " a -tzip \"" + (tmp / "7zz.zip") + "\" \"" + (tmp / "seven") + "\"");
             return tmp / "7zz.zip";
         },
         "",
         {{"seven/f.txt", std::string(10000, 'f')}}},
    };
    for (const auto& c : cases) {
        std::string zip = c.make();
        if (zip.empty()) continue;
        ASSERT_EQ(withoutFolders(test::readArchive(zip, c.password)), c.before) << c.name;
        archive::detail::JobControl job;
        ASSERT_TRUE(archive::zip::addToZip(zip, {add}, job)) << c.name;
        Files after = c.before;
        after.emplace_back("added.txt", "added");
        std::sort(after.begin(), after.end());
        EXPECT_EQ(withoutFolders(test::readArchive(zip, c.password)), after) << c.name;
        if (has7zz()) {
            EXPECT_TRUE(shell(std::string(k7zz) + " t -p" + (c.password.empty() ? "x" : c.password) +
                              " \"" + zip + "\""))
                << c.name;
        }
    }
}

class LibarchiveJobs : public ::testing::Test {
protected:
    test::TempDir tmp;
    platform::PosixProcessLauncher launcher;
    test::FakePump pump;
    test::FakeToolWindows windows;
    runner::ToolRunner runner{launcher, pump, windows};
    std::unique_ptr<archive::ArchiveTool> tool = archive::makeArchiveTool(tmp.path(), runner);
};

TEST_F(LibarchiveJobs, ProgressRunsUpToTheTotal) {
    std::string text(3 << 20, 't');
    std::string zip = tmp.write("p.vpk", test::makeZip({{"a.bin", test::randomBytes(2 << 20)},
                                                        {"b.txt", text},
                                                        {"c.txt", "c"}}));
    std::vector<std::pair<std::uint64_t, std::uint64_t>> seen;
    RunOptions opt;
    opt.progress = [&](std::uint64_t done, std::uint64_t total) { seen.emplace_back(done, total); };
    ASSERT_EQ(tool->extractAll(zip, tmp / "out", opt), Outcome::Ran);
    ASSERT_FALSE(seen.empty());
    EXPECT_GT(seen.back().second, 0u);
    EXPECT_EQ(seen.back().first, seen.back().second);
    for (std::size_t i = 1; i < seen.size(); ++i) EXPECT_GE(seen[i].first, seen[i - 1].first);

    seen.clear();
    ASSERT_EQ(tool->addToZip(tmp / "again.zip", {tmp / "out"}, opt), Outcome::Ran);
    ASSERT_FALSE(seen.empty());
    EXPECT_EQ(seen.back().first, seen.back().second);
    EXPECT_EQ(seen.back().second, (2u << 20) + text.size() + 1);
}

TEST_F(LibarchiveJobs, CancelStopsAndRemovesWhatWasBeingWritten) {
    std::string big = test::randomBytes(96 << 20, 5);
    std::string zip = tmp.write("big.vpk", test::makeZip({{"small.txt", "s"}, {"big.bin", big}},
                                                         {ZipCipher::None, "", true}));
    tmp.write("folder/big.bin", big);
    std::atomic<bool> cancel{false};
    pump.onWait = [&](int) { cancel = true; };
    RunOptions opt;
    opt.cancel = &cancel;

    EXPECT_EQ(tool->extractAll(zip, tmp / "out", opt), Outcome::Cancelled);
    EXPECT_FALSE(fs::exists(tmp / "out/big.bin"));
    EXPECT_EQ(leftovers(tmp / "out"), std::vector<std::string>());

    cancel = false;
    EXPECT_EQ(tool->addToZip(tmp / "pack.zip", {tmp / "folder"}, opt), Outcome::Cancelled);
    EXPECT_FALSE(fs::exists(tmp / "pack.zip"));
    EXPECT_EQ(leftovers(tmp.path()), std::vector<std::string>());
}

TEST(SevenZipEngine, CancelEndsTheTool) {
    if (!has7zz()) GTEST_SKIP() << "7zz is not installed";
    test::TempDir tmp;
    platform::PosixProcessLauncher launcher;
    test::FakePump pump;
    test::FakeToolWindows windows;
    runner::ToolRunner runner(launcher, pump, windows);
    tmp.mkdir("bin");
    ASSERT_EQ(::symlink(k7zz, (tmp / "bin/7zz").c_str()), 0);
    auto tool = archive::makeArchiveTool(tmp.path(), runner);
    tmp.write("folder/big.bin", test::randomBytes(64 << 20, 6));
    std::atomic<bool> cancel{false};
    pump.onWait = [&](int) { cancel = true; };
    RunOptions opt;
    opt.cancel = &cancel;
    EXPECT_EQ(tool->addToZip(tmp / "pack.zip", {tmp / "folder"}, opt), Outcome::Cancelled);
    launcher.terminateAll();
}

}  // namespace
}  // namespace kestrow
