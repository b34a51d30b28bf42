// The space check before and during a conversion batch, with the free space
// and block size of the save root's file system given by the test; and the
// batch's walk, which passes over what it must not open.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <future>

#include "convert/conversion_harness.h"
#include "convert/space_check.h"
#include "fixtures/rar_writer.h"
#include "fixtures/run_program.h"
#include "fixtures/special_files.h"
#include "fixtures/stored_zip.h"
#include "fixtures/zip_forge.h"
#include "platform/free_space.h"

namespace kestrow::convert::test {
namespace {

constexpr std::uint64_t kMiB = 1ull << 20;
constexpr std::uint64_t kGiB = 1ull << 30;
constexpr std::uint64_t kMB = 1000ull * 1000;  // the unit the texts say
constexpr std::uint64_t kGB = 1000 * kMB;
constexpr std::uint64_t kBlock = 4096;

ArchiveEntries gameOf(const std::string& titleId, std::size_t dataSize) {
    return {{"sce_sys/param.sfo", appSfo(titleId, "Game")},
            {"eboot.bin", "SCE"},
            {"data/big.bin", std::string(dataSize, 'D')}};
}

std::uint64_t contentSize(const ArchiveEntries& entries) {
    std::uint64_t sum = 0;
    for (const auto& e : entries) sum += e.second.size();
    return sum;
}

std::vector<RarEntry> rarEntries(const ArchiveEntries& entries) {
    std::vector<RarEntry> rar;
    for (const auto& [name, bytes] : entries) rar.push_back({name, bytes});
    return rar;
}

TEST(SpaceCheck, ReadsTheContentSizeFromTheDirectoryOfEachKindOfPackage) {
    TempDir dir;
    const ArchiveEntries entries = gameOf("PCSE00001", 200000);
    writeZip(dir / "A.vpk", entries);
    dir.write("B.rar", makeRar5(rarEntries(entries)));
    auto volumes = makeRar4Volumes(rarEntries(entries), 60000);
    for (std::size_t i = 0; i < volumes.size(); ++i)
        dir.write("C.part" + std::to_string(i + 1) + ".rar", volumes[i]);
    const std::string notArchive = dir.write("D.vpk", std::string(1234, 'x'));

    EXPECT_EQ(unpackedSize(dir / "A.vpk"), contentSize(entries));
    EXPECT_EQ(unpackedSize(dir / "B.rar"), contentSize(entries));
    EXPECT_EQ(unpackedSize(dir / "C.part1.rar"), contentSize(entries));
    EXPECT_EQ(unpackedSize(notArchive), 1234u) << "unreadable: its own size stands in";
}

// Sizes the data cannot produce are not believed: a stored ZIP or RAR entry
// holds what it holds, whatever its header declares, and a ZIP whose
// entries overlap (one block read over and over) is refused by the
// extraction: its own size stands in.
TEST(SpaceCheck, ALyingSizeCountsForWhatTheDataCanProduce) {
    TempDir dir;
    const std::string zip =
        dir.write("LIAR.vpk",
                  makeStoredZip({{"eboot.bin", "SCE"}, {"sce_sys/param.sfo", "PSF", 1ull << 40}}));
    EXPECT_EQ(unpackedSize(zip), 6u);
    for (const auto& [name, bytes] :
         {std::pair<std::string, std::string>{
              "LIAR5.rar", makeRar5({{"eboot.bin", "SCE"}, {"big.bin", "x", false, 16 * kGiB}})},
          {"LIAR4.rar", makeRar4({{"eboot.bin", "SCE"}, {"big.bin", "x", false, 16 * kGiB}})}}) {
        const std::string rar = dir.write(name, bytes);
        EXPECT_EQ(unpackedSize(rar), 4u) << name;
    }
    // Nine more central records pointing at the one block of 20 MiB of
    // zeros: 200 MiB believed of some 20 KiB.
    std::vector<ForgeEntry> entries{{"eboot.bin", "SCE", false},
                                    {"big.bin", std::string(20 << 20, '\0')}};
    for (int i = 0; i < 9; ++i) entries.push_back({"s" + std::to_string(i), "s"});
    ForgedZip bomb = forgeZip(entries);
    const auto& big = bomb.entries[1];
    for (std::size_t i = 2; i < bomb.entries.size(); ++i) {
        const std::uint64_t c = bomb.entries[i].central;
        poke32(bomb.bytes, c + 20, static_cast<std::uint32_t>(big.compressed));
        poke32(bomb.bytes, c + 24, 20 << 20);
        poke32(bomb.bytes, c + 42, static_cast<std::uint32_t>(big.local));
    }
    const std::string path = dir.write("BOMB.vpk", bomb.bytes);
    ASSERT_LT(bomb.bytes.size(), 1u << 20);
    EXPECT_EQ(unpackedSize(path), bomb.bytes.size());
}

// What a package needs on a disk of 4 KiB blocks, in blocks: each file in
// whole blocks, a block for each folder and for the package and game
// folders, the copies of param.sfo (and icon) beside the game; with DLC
// packing the ZIP of each DLC folder the package has, with the small
// installer the installer of a game with databin/base.lnk, its base.lnk
// copy and the two folders that copy goes into.
TEST(SpaceCheck, NeedCountsBlocksFoldersAndOnlyTheExtrasAPackageHas) {
    TempDir dir;
    const std::string sfo = appSfo("PCSE00001", "Game");
    ASSERT_LT(sfo.size(), 2000u);
    ArchiveEntries small{{"sce_sys/param.sfo", sfo}, {"eboot.bin", "SCE"}};
    for (int i = 0; i < 100; ++i) small.push_back({"data/f" + std::to_string(i) + ".bin", "tiny"});
    const ArchiveEntries dlc{{"sce_sys/param.sfo", sfo},
                             {"eboot.bin", "SCE"},
                             {"addcont/PCSE00001/ADD1/data.bin", std::string(6000, 'A')}};
    const ArchiveEntries nestedDlc{{"Game/sce_sys/param.sfo", sfo},
                                   {"Game/eboot.bin", "SCE"},
                                   {"Game/dlc/x.bin", std::string(6000, 'X')}};
    const ArchiveEntries linked{{"sce_sys/param.sfo", sfo},
                                {"sce_sys/icon0.png", "ICON0"},
                                {"eboot.bin", std::string(5000, 'E')},
                                {"databin/base.lnk", "LINK"}};
    writeZip(dir / "SMALL.vpk", small);
    writeZip(dir / "DLC.vpk", dlc);
    writeZip(dir / "NESTED.zip", nestedDlc);
    writeZip(dir / "NESTED.vpk", nestedDlc);
    writeZip(dir / "LINK.vpk", linked);
    dir.write("LIAR.vpk",
              makeStoredZip({{"eboot.bin", "SCE"}, {"sce_sys/param.sfo", "PSF", 1ull << 40}}));

    struct Case {
        const char* package;
        bool zipDlc, smallInstaller;
        std::uint64_t blocks;
    };
    const Case cases[] = {
        // 102 files; data, sce_sys, package and game folders; param.sfo copy
        {"SMALL.vpk", false, false, 102 + 4 + 1},
        {"SMALL.vpk", true, true, 102 + 4 + 1},  // no DLC, no base.lnk: nothing more
        // 3 files (data.bin takes 2 blocks); sce_sys, addcont, its two folders + 2
        {"DLC.vpk", false, false, 4 + 6 + 1},
        {"DLC.vpk", true, false, 4 + 6 + 1 + 2},     // addcont.zip of 6000 bytes
        {"NESTED.zip", true, false, 4 + 5 + 1 + 2},  // an archive's dlc, beside its game
        // A VPK's game is at its top: no DLC and no param.sfo to copy there.
        {"NESTED.vpk", true, false, 4 + 5},
        {"LINK.vpk", false, false, 5 + 4 + 2},  // copies: param.sfo, icon0.png
        // installer of 4 files (2 blocks), the base.lnk copy, folders 1 and 1/databin
        {"LINK.vpk", false, true, 5 + 4 + 2 + 2 + 1 + 2},
        {"LINK.vpk", true, false, 5 + 4 + 2},
        {"LIAR.vpk", true, true, 2 + 3 + 1},  // the terabyte param.sfo counts as 3 bytes
    };
    for (const Case& c : cases) {
        ConversionOptions o;
        o.zipDlc = c.zipDlc;
        o.smallInstaller = c.smallInstaller;
        EXPECT_EQ(packageNeed(packageContent(dir / c.package), o, kBlock), c.blocks * kBlock)
            << c.package << " dlc " << c.zipDlc << " installer " << c.smallInstaller;
    }
}

TEST(SpaceCheck, TheQuestionGivesMegabytesBelowAGigabyteAndRoundsTheNeedUp) {
    const std::tuple<std::uint64_t, std::uint64_t, std::string> cases[] = {
        {850 * kMB, 120 * kMB, "需要 850 MB，可用 120 MB，仍要开始吗？"},
        {3 * kGB + kGB / 2, kGB / 10, "需要 3.5 GB，可用 100 MB，仍要开始吗？"},
        {1, 0, "需要 1 MB，可用 0 MB，仍要开始吗？"},
        {kGB - 1, kGB, "需要 1000 MB，可用 1.0 GB，仍要开始吗？"},
        {16 * kGB, 16 * kGB - 1, "需要 16.0 GB，可用 15.9 GB，仍要开始吗？"},
        {850 * kMiB, 120 * kMiB, "需要 892 MB，可用 125 MB，仍要开始吗？"},  // MiB are not MB
        {kGB + kGB / 20, 2 * kGB - 1, "需要 1.1 GB，可用 1.9 GB，仍要开始吗？"},
    };
    for (const auto& [needed, available, text] : cases)
        EXPECT_EQ(spaceQuestion(needed, available), text);
}

// The system's figures, on a disk of a known size: a folder not made yet
// counts with the disk that will hold it.
TEST(SpaceCheck, TheSystemTellsTheFreeSpaceAndBlockSizeOfTheSaveRootsDisk) {
#ifdef _WIN32
    GTEST_SKIP() << "needs a small tmpfs mounted, which Windows has not";
#else
    TempDir dir;
    const std::string disk = dir.mkdir("disk");
    SmallDisk small(disk, "4m");
    if (!small.mounted()) GTEST_SKIP() << "cannot mount a small tmpfs here";
    platform::SystemFreeSpace system;
    EXPECT_EQ(system.available(disk), 4u << 20);
    EXPECT_EQ(system.available(disk + "/save/not/made/yet"), 4u << 20);
    EXPECT_EQ(system.blockSize(disk + "/save/not/made/yet"),
              static_cast<std::uint64_t>(::sysconf(_SC_PAGESIZE)));
    dir.write("disk/filler", std::string(1 << 20, 'f'));
    EXPECT_EQ(system.available(disk), 3u << 20);
#endif
}

class SpaceCheckBatch : public ::testing::Test {
protected:
    ConversionHarness h;
    FakeFreeSpace space;
    std::string askedFor;
    void SetUp() override {
        h.platform.freeSpace = &space;
        space.block = kBlock;
        ASSERT_TRUE(h.setUp(Engine::Libarchive));
        h.view.opt.background = true;
    }
    void freeSpaceIs(std::uint64_t bytes) {
        space.figure = [this, bytes](const std::string& path) -> std::optional<std::uint64_t> {
            askedFor = path;
            return bytes;
        };
    }
};

TEST_F(SpaceCheckBatch, AskNoStartsNothingAndYesStartsTheBatch) {
    // Each game: param.sfo, eboot.bin and data/big.bin (25 blocks); sce_sys,
    // data, the package and game folders; the param.sfo copy.
    const std::uint64_t need = kBlock * 2 * (1 + 1 + 25 + 4 + 1);
    struct Case {
        std::uint64_t free;
        bool zipDlc;
        bool asked;
    };
    // DLC packing adds nothing for games without DLC.
    for (const Case c : {Case{need, false, false}, Case{need - 1, false, true},
                         Case{need, true, false}, Case{need - 1, true, true}}) {
        h.reset();
        h.writeArchive("src/A.vpk", gameOf("PCSE00001", 100000));
        h.writeArchive("src/sub/B.vpk", gameOf("PCSE00002", 100000));
        h.view.opt.zipDlc = c.zipDlc;
        freeSpaceIs(c.free);
        h.dialogs.setNextAnswer(false);
        h.convert();
        const auto questions = h.questions();
        if (!c.asked) {
            EXPECT_TRUE(questions.empty()) << c.free;
            EXPECT_EQ(h.finalMessage(), "2 个vpk处理完成");
            h.dialogs.answers.clear();
            continue;
        }
        ASSERT_EQ(questions.size(), 1u) << c.free;
        // The packages that need the most are named, in the order met when
        // they need alike.
        EXPECT_EQ(questions[0], std::string(platform::kAppTitle) + "|" +
                                    spaceQuestion(need, c.free) +
                                    "\n需要空间最多的包：A.vpk（1 MB）、B.vpk（1 MB）");
        EXPECT_TRUE(h.saveTree().empty()) << "No starts nothing";
        EXPECT_TRUE(h.dialogs.messages().empty());
    }
    EXPECT_EQ(askedFor, h.save);

    // Yes starts the batch all the same.
    h.reset();
    h.writeArchive("src/A.vpk", gameOf("PCSE00001", 100000));
    h.view.opt.zipDlc = false;
    freeSpaceIs(1ull << 40);
    h.convert();
    EXPECT_EQ(h.finalMessage(), "1 个vpk处理完成");
}

// A RAR of a few hundred bytes that declares 16 GiB does not stop a batch
// on a disk with a gigabyte free.
TEST_F(SpaceCheckBatch, ARarDeclaringSixteenGigabytesDoesNotMakeTheBatchAsk) {
    std::vector<RarEntry> entries = rarEntries(gameOf("PCSE00001", 10));
    entries.back().declaredSize = 16 * kGiB;
    const std::string rar = makeRar5(entries);
    ASSERT_LT(rar.size(), 1024u);
    h.dir.write("src/LIAR.rar", rar);
    h.view.opt.archives = true;
    freeSpaceIs(kGiB);
    h.dialogs.setNextAnswer(false);
    h.convert();
    EXPECT_TRUE(h.questions().empty()) << h.questions()[0];
}

TEST_F(SpaceCheckBatch, APackageThatNoLongerFitsEndsBeforeItsExtraction) {
    const ArchiveEntries first = gameOf("PCSE00001", 300000);
    const ArchiveEntries second = gameOf("PCSE00002", 300000);
    h.writeArchive("src/A.vpk", first);
    h.writeArchive("src/B.vpk", second);
    // A disk of room for one game and a half: the batch is started all the
    // same; the second package finds the first one's files on the disk.
    const std::uint64_t disk = contentSize(first) * 3 / 2;
    space.figure = [&](const std::string&) -> std::optional<std::uint64_t> {
        return disk - std::min(disk, treeBytes(h.save));
    };
    h.dialogs.setNextAnswer(true);
    h.convert();
    ASSERT_EQ(h.questions().size(), 1u);
    EXPECT_EQ(h.finalMessage(), "1 个vpk处理完成");
    ASSERT_EQ(h.view.problems.size(), 1u);
    const auto& p = h.view.problems[0];
    EXPECT_EQ(std::make_tuple(p.step, p.reason),
              std::make_tuple(std::string(kSpaceStep), std::string(kNoSpace)));
    const std::string late = fs::fileName(p.file) == "A.vpk" ? "A" : "B";
    EXPECT_FALSE(fs::exists(h.save + "/" + late)) << "nothing of it was written";
}

TEST_F(SpaceCheckBatch, IgnoringTheSpaceStartsWithoutTheQuestion) {
    h.writeArchive("src/A.vpk", gameOf("PCSE00001", 1000));
    freeSpaceIs(0);
    h.view.opt.ignoreSpace = true;
    h.convert();
    EXPECT_TRUE(h.questions().empty());
    ASSERT_EQ(h.view.problems.size(), 1u) << "but a package that cannot fit is not extracted";
    EXPECT_EQ(h.view.problems[0].reason, kNoSpace);
}

// A FIFO named as a package would hold the batch up for good: the count, the
// space check and the walk pass over it with its reason, never opening it;
// so they do a RAR set whose second volume is a FIFO, and a FIFO chosen as
// the source.
TEST_F(SpaceCheckBatch, TheWalkPassesOverWhatItMustNotOpen) {
#ifdef _WIN32
    GTEST_SKIP() << "needs a FIFO, which Windows has not";
#else
#ifdef _WIN32
    GTEST_SKIP() << "needs a FIFO, which Windows has not";
#else
    h.writeArchive("src/A.vpk", gameOf("PCSE00001", 1000));
    const std::string fifo = h.src + "/sub/x.vpk";
    const std::string set =
        h.dir.write("src/GAME.part1.rar",
                    makeRar5Volumes(rarEntries(gameOf("PCSE00002", 10)), 50)[0]);
    const std::string volume = h.src + "/GAME.part2.rar";
    fs::makeDir(h.src + "/sub");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    ASSERT_EQ(::mkfifo(volume.c_str(), 0600), 0);
    h.view.opt.archives = true;
    freeSpaceIs(kGiB);
    // Bounded: a batch that opened a FIFO waits for a writer, given it here.
    auto convertInTime = [&] { return endsInTime([&] { h.convert(); }, {fifo, volume}); };
    ASSERT_TRUE(convertInTime()) << "the batch opened a FIFO";
    EXPECT_EQ(h.finalMessage(), "1 个vpk处理完成");
    EXPECT_EQ(h.view.counts.back(), "1/1") << "what is passed over is not counted";
    std::set<std::tuple<std::string, std::string, std::string>> lines;
    for (const auto& p : h.view.problems) lines.insert({p.file, p.step, p.reason});
    EXPECT_EQ(lines, (std::set<std::tuple<std::string, std::string, std::string>>{
                         {fifo, "检查", "不是普通文件，已跳过"},
                         {set, "检查", "分卷 GAME.part2.rar 不是普通文件，已跳过"}}));

    h.reset();
    fs::makeDir(h.src + "/sub");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0) << "made again: reset emptied the source";
    h.view.opt.sourceFolder = fifo;
    ASSERT_TRUE(convertInTime()) << "the batch opened a FIFO chosen as its source";
    EXPECT_EQ(h.finalMessage(), "0 个vpk处理完成");
    ASSERT_EQ(h.view.problems.size(), 1u);
    EXPECT_EQ(h.view.problems[0].file, fifo);
    EXPECT_EQ(h.view.problems[0].reason, "不是普通文件，已跳过");
#endif
#endif
}

// The command line has no question: it says what the batch needs and ends
// with 1, converting nothing. The save root is a 1 MiB disk and the package
// holds 3 MiB.
TEST(SpaceCheckCommand, ShortOfSpaceExitsOneUnlessIgnored) {
    TempDir dir;
    const std::string app = makeProgramFolder(dir / "app");
    const std::string save = dir.mkdir("save");
    SmallDisk small(save, "1m");
    if (!small.mounted()) GTEST_SKIP() << "cannot mount a small tmpfs here";
    dir.mkdir("src");
    writeZip(dir / "src/HUGE.vpk", gameOf("PCSE00001", 3 << 20), ZipMethod::Store);
    std::vector<std::string> argv{kestrowExe(), "--program-folder", app, "convert", dir / "src",
                                  save,         "--background"};
    auto r = runProgram(argv);
    EXPECT_EQ(r.exitCode, 1) << r.out << r.err;
    EXPECT_NE(r.err.find("需要 4 MB，可用 1 MB，仍要开始吗？\n"), std::string::npos) << r.err;
    EXPECT_EQ(r.out.find("个vpk处理完成"), std::string::npos) << r.out;
    EXPECT_TRUE(fs::listNames(save).empty());

    argv.push_back("--ignore-space");
    r = runProgram(argv);
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_NE(r.out.find("0 个vpk处理完成"), std::string::npos) << r.out;
    EXPECT_NE(r.err.find("HUGE.vpk: 检查空间: 空间不足"), std::string::npos) << r.err;
}

}  // namespace
}  // namespace kestrow::convert::test
