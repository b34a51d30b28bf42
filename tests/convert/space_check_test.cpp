// The space check before and during a conversion batch, with the free space
// of the save root's file system given by the test.
#include <gtest/gtest.h>

#include "convert/conversion_harness.h"
#include "convert/space_check.h"
#include "fixtures/rar_writer.h"
#include "fixtures/run_program.h"
#include "fixtures/stored_zip.h"
#include "platform/free_space.h"

namespace kestrow::convert::test {
namespace {

constexpr std::uint64_t kGiB = 1ull << 30;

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

TEST(SpaceCheck, ReadsTheContentSizeFromTheDirectoryOfEachKindOfPackage) {
    TempDir dir;
    const ArchiveEntries entries = gameOf("PCSE00001", 200000);
    writeZip(dir / "A.vpk", entries);
    std::vector<RarEntry> rar;
    for (const auto& [name, bytes] : entries) rar.push_back({name, bytes});
    dir.write("B.rar", makeRar5(rar));
    auto volumes = makeRar4Volumes(rar, 60000);
    for (std::size_t i = 0; i < volumes.size(); ++i)
        dir.write("C.part" + std::to_string(i + 1) + ".rar", volumes[i]);
    const std::string notArchive = dir.write("D.vpk", std::string(1234, 'x'));

    EXPECT_EQ(unpackedSize(dir / "A.vpk"), contentSize(entries));
    EXPECT_EQ(unpackedSize(dir / "B.rar"), contentSize(entries));
    EXPECT_EQ(unpackedSize(dir / "C.part1.rar"), contentSize(entries));
    EXPECT_EQ(unpackedSize(notArchive), 1234u) << "unreadable: its own size stands in";
    // A stored entry that claims a terabyte counts for what it holds.
    const std::string liar =
        dir.write("LIAR.vpk",
                  makeStoredZip({{"eboot.bin", "SCE"}, {"sce_sys/param.sfo", "PSF", 1ull << 40}}));
    EXPECT_EQ(unpackedSize(liar), 6u);
}

// The system's figure, on a disk of a known size: a folder not made yet
// counts with the disk that will hold it.
TEST(SpaceCheck, TheSystemTellsTheFreeSpaceOfTheSaveRootsDisk) {
    TempDir dir;
    const std::string disk = dir.mkdir("disk");
    SmallDisk small(disk, "4m");
    if (!small.mounted()) GTEST_SKIP() << "cannot mount a small tmpfs here";
    platform::SystemFreeSpace system;
    EXPECT_EQ(system.available(disk), 4u << 20);
    EXPECT_EQ(system.available(disk + "/save/not/made/yet"), 4u << 20);
    dir.write("disk/filler", std::string(1 << 20, 'f'));
    EXPECT_EQ(system.available(disk), 3u << 20);
}

TEST(SpaceCheck, TheQuestionGivesGigabytes) {
    EXPECT_EQ(spaceQuestion(3 * kGiB + kGiB / 2, kGiB / 10),
              "需要 3.5 GB，可用 0.1 GB，仍要开始吗？");
}

class SpaceCheckBatch : public ::testing::Test {
protected:
    ConversionHarness h;
    FakeFreeSpace space;
    std::string askedFor;
    void SetUp() override {
        h.platform.freeSpace = &space;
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
    const ArchiveEntries game = gameOf("PCSE00001", 100000);
    h.writeArchive("src/A.vpk", game);
    h.writeArchive("src/sub/B.vpk", gameOf("PCSE00002", 100000));
    const std::uint64_t need = 2 * contentSize(game);
    struct Case {
        std::uint64_t free;
        bool zipDlc;
        bool asked;
    };
    for (const Case c : {Case{need, false, false}, Case{need - 1, false, true},
                         Case{need + 1, true, true}, Case{2 * need, true, false}}) {
        h.reset();
        h.writeArchive("src/A.vpk", game);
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
        const std::uint64_t needed = c.zipDlc ? 2 * need : need;
        EXPECT_EQ(questions[0],
                  std::string(platform::kAppTitle) + "|" + spaceQuestion(needed, c.free));
        EXPECT_TRUE(h.saveTree().empty()) << "No starts nothing";
        EXPECT_TRUE(h.dialogs.messages().empty());
    }
    EXPECT_EQ(askedFor, h.save);

    // Yes starts the batch all the same.
    h.reset();
    h.writeArchive("src/A.vpk", game);
    h.view.opt.zipDlc = false;
    freeSpaceIs(1ull << 40);
    h.convert();
    EXPECT_EQ(h.finalMessage(), "1 个vpk处理完成");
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
    EXPECT_NE(r.err.find("需要 0.0 GB，可用 0.0 GB，仍要开始吗？\n"), std::string::npos) << r.err;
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
