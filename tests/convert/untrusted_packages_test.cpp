// Whole conversions of packages that lie, break off or come in volumes, and
// of source names that look like 7-Zip switches: each ends in a correct
// conversion or a problem line with its step and reason, with nothing
// partial, nothing outside the save folder and the source in its place.
#include <gtest/gtest.h>

#include "convert/conversion_harness.h"
#include "fixtures/rar_writer.h"
#include "fixtures/stored_zip.h"

namespace kestrow::convert::test {
namespace {

// Bytes that do not compress.
std::string noise(std::size_t size) {
    std::string out(size, '\0');
    std::uint64_t x = 88172645463325252ull;
    for (auto& c : out) {
        x ^= x << 13;
        x ^= x >> 7;
        x ^= x << 17;
        c = static_cast<char>(x);
    }
    return out;
}

class UntrustedPackagesTest : public ::testing::TestWithParam<Engine> {
protected:
    ConversionHarness h;
    // The space check stands aside (it cannot tell the free space), so the
    // extraction meets the lying sizes and the full disk itself.
    FakeFreeSpace unknownSpace;
    void SetUp() override {
        h.platform.freeSpace = &unknownSpace;
        if (!h.setUp(GetParam())) GTEST_SKIP() << "7zz is not installed";
        h.view.opt.moveOut = true;
        h.view.opt.zipDlc = true;
        h.view.opt.background = true;
        h.view.opt.archives = true;
    }
    std::string doneFolder() const { return h.src + "完成转换vpk文件夹"; }
    bool sevenZip() const { return GetParam() == Engine::SevenZip; }
};

TEST_P(UntrustedPackagesTest, ALyingParamSfoEndsTheConversionAtItsExtraction) {
    const std::string sfo = appSfo("PCSE00001", "Liar");
    const std::string vpk =
        h.dir.write("src/LIAR.vpk",
                    makeStoredZip({{"eboot.bin", "SCE"},
                                   {"sce_sys/param.sfo", sfo, (1ull << 40) + sfo.size()}}));
    h.convert();
    EXPECT_EQ(h.finalMessage(), "0 个vpk处理完成");
    ASSERT_EQ(h.view.problems.size(), 1u);
    EXPECT_EQ(h.view.problems[0].step, "解压");
    EXPECT_FALSE(h.view.problems[0].reason.empty());
    EXPECT_TRUE(fs::isFile(vpk)) << "the source is not moved aside";
    EXPECT_FALSE(fs::exists(doneFolder() + "/LIAR.VPK"));
    EXPECT_TRUE(h.recordLines().empty() || h.recordLines() == std::vector<std::string>{""});
    for (const auto& line : h.saveTree())
        EXPECT_EQ(line.find("param.sfo"), std::string::npos) << line;
}

TEST_P(UntrustedPackagesTest, AFullSaveDiskIsSaidAndTheSourceStays) {
    const std::string disk = h.dir.mkdir("disk");
    SmallDisk small(disk, "1m");
    if (!small.mounted()) GTEST_SKIP() << "cannot mount a small tmpfs here";
    h.view.opt.saveRoot = disk;
    Files game = gameFiles();
    game["data/big.bin"] = noise(3 << 20);
    const std::string vpk = h.dir / "src/BIG.vpk";
    writeZip(vpk, entriesOf(game), ZipMethod::Store);
    h.convert();
    EXPECT_EQ(h.finalMessage(), "0 个vpk处理完成");
    ASSERT_EQ(h.view.problems.size(), 1u);
    EXPECT_EQ(h.view.problems[0].step, "解压");
    if (!sevenZip()) {
        EXPECT_NE(h.view.problems[0].reason.find("磁盘空间不足"), std::string::npos)
            << h.view.problems[0].reason;
    }
    EXPECT_TRUE(fs::isFile(vpk));
    EXPECT_FALSE(fs::exists(disk + "/BIG/BIG/data/big.bin"));
}

// Names with quotes, spaces and switch-like words stay file names: the
// packages convert under their own names and nothing is written elsewhere.
TEST_P(UntrustedPackagesTest, SourceNamesThatLookLikeSwitchesStayNames) {
    h.view.opt.moveOut = false;
    const std::vector<std::pair<std::string, std::string>> names = {
#ifndef _WIN32  // a name with a double quote cannot be made on Windows
        {"a\" -spf -y -o.. b.vpk", "A\" -SPF -Y -O.. B"},
#endif
        {"-spf.vpk", "-SPF"},
        {"-o..-r.vpk", "-O..-R"},
    };
    for (const auto& [name, item] : names) writeZip(h.src + "/" + name, entriesOf(gameFiles()));
    const auto before = listTree(h.dir.path());
    h.convert();
    EXPECT_EQ(h.finalMessage(), std::to_string(names.size()) + " 个vpk处理完成");
    EXPECT_TRUE(h.view.problems.empty());
    for (const auto& [name, item] : names) {
        EXPECT_TRUE(fs::isFile(h.save + "/" + item + "/" + item + "/eboot.bin")) << item;
        EXPECT_TRUE(fs::isFile(h.save + "/" + item + "/" + item + "/addcont.zip")) << item;
    }
    // Outside the save root and the program folder nothing changed.
    std::vector<std::string> outside;
    for (const auto& line : listTree(h.dir.path()))
        if (line.rfind("save/", 0) != 0 && line.rfind("app/", 0) != 0) outside.push_back(line);
    std::vector<std::string> outsideBefore;
    for (const auto& line : before)
        if (line.rfind("save/", 0) != 0 && line.rfind("app/", 0) != 0)
            outsideBefore.push_back(line);
    EXPECT_EQ(outside, outsideBefore);
}

// A multi-volume set is one package, converted from its first volume in
// either layout; its later volumes are not counted or converted on their
// own, and they move aside with the first.
TEST_P(UntrustedPackagesTest, AMultiVolumeSetIsOnePackage) {
    if (sevenZip()) GTEST_SKIP() << "Debian's 7zz reads no RAR";
    const Files game = gameFiles();
    struct Case {
        std::string layout;
        std::string prefix;
        bool rar5;
    };
    for (const Case& c : {Case{"top", "", false}, Case{"nested", "WRAP/PCSE00000/", false},
                          Case{"top", "", true}, Case{"nested", "WRAP/PCSE00000/", true}}) {
        SCOPED_TRACE(c.layout + (c.rar5 ? " rar5" : " rar4"));
        h.reset();
        std::vector<kestrow::test::RarEntry> entries;
        for (const auto& [path, bytes] : game) entries.push_back({c.prefix + path, bytes});
        auto volumes = c.rar5 ? makeRar5Volumes(entries, 1500) : makeRar4Volumes(entries, 1500);
        ASSERT_GE(volumes.size(), 3u);
        std::vector<std::string> files;
        for (std::size_t i = 0; i < volumes.size(); ++i)
            files.push_back(
                h.dir.write("src/GAME.part" + std::to_string(i + 1) + ".rar", volumes[i]));
        h.convert();
        EXPECT_EQ(h.view.counts.front(), "0/1");
        EXPECT_EQ(h.finalMessage(), "1 个vpk处理完成");
        for (const auto& p : h.view.problems)
            ADD_FAILURE() << p.file << ": " << p.step << " " << p.reason;
        EXPECT_TRUE(sameBytes(readFile(h.save + "/GAME/GAME/eboot.bin"), game.at("eboot.bin")));
        EXPECT_TRUE(fs::isFile(h.save + "/GAME/GAME/addcont.zip"));
        for (std::size_t i = 0; i < files.size(); ++i) {
            EXPECT_FALSE(fs::exists(files[i])) << files[i];
            EXPECT_TRUE(fs::isFile(doneFolder() + "/GAME.PART" + std::to_string(i + 1) + ".RAR"))
                << i;
        }
    }

    // A set without its last volume ends early and stays where it is.
    h.reset();
    std::vector<kestrow::test::RarEntry> entries;
    for (const auto& [path, bytes] : game) entries.push_back({path, bytes});
    auto volumes = makeRar4Volumes(entries, 1500);
    for (std::size_t i = 0; i + 1 < volumes.size(); ++i)
        h.dir.write("src/CUT.part" + std::to_string(i + 1) + ".rar", volumes[i]);
    h.convert();
    EXPECT_EQ(h.finalMessage(), "0 个vpk处理完成");
    ASSERT_EQ(h.view.problems.size(), 1u);
    EXPECT_EQ(h.view.problems[0].step, "解压");
    EXPECT_NE(h.view.problems[0].reason.find("CUT.part" + std::to_string(volumes.size()) + ".rar"),
              std::string::npos)
        << h.view.problems[0].reason;
    EXPECT_TRUE(fs::isFile(h.src + "/CUT.part1.rar"));
    EXPECT_EQ(h.saveTree(), std::vector<std::string>{});

    // A later volume named alone: nothing is converted, and the problem
    // says which volume to choose.
    h.reset();
    h.view.opt.sourceFolder = h.dir.write("src/ONE.part2.rar", volumes[1]);
    h.dir.write("src/ONE.part1.rar", volumes[0]);
    h.convert();
    EXPECT_EQ(h.finalMessage(), "0 个vpk处理完成");
    ASSERT_EQ(h.view.problems.size(), 1u);
    EXPECT_EQ(h.view.problems[0].step, "分卷");
    EXPECT_NE(h.view.problems[0].reason.find("ONE.part1.rar"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(Engines, UntrustedPackagesTest, ::testing::ValuesIn(test::kEngines),
                         test::engineTestName);

}  // namespace
}  // namespace kestrow::convert::test
