// What the conversion packs (the DLC ZIPs and the small installer) holds the
// game's files byte for byte, after the source VPK has been moved to the done
// folder between the two packing steps. Checked by extracting the packed
// archives with the in-process engine and, when installed, with 7zz x.
#include "archive/engines.h"
#include "convert/conversion_harness.h"
#include "services/tool_runner.h"

namespace kestrow::convert::test {
namespace {

// Every file below root, by relative path, with its bytes.
Files filesBelow(const std::string& root) {
    const auto files = treeFiles(root);
    return Files(files.begin(), files.end());
}

Files only(const Files& files, const std::vector<std::string>& prefixes) {
    Files out;
    for (const auto& [p, b] : files)
        for (const auto& prefix : prefixes)
            if (p.rfind(prefix, 0) == 0) out[p] = b;
    return out;
}

// Files as "path size #hash": a failure names the file without printing it.
std::vector<std::string> summary(const Files& files) {
    std::vector<std::string> out;
    for (const auto& [p, b] : files)
        out.push_back(p + " " + std::to_string(b.size()) + " #" +
                      std::to_string(std::hash<std::string>{}(b)));
    return out;
}

class PackedContentTest : public ::testing::TestWithParam<Engine> {
protected:
    ConversionHarness h;
    void SetUp() override {
        if (!h.setUp(GetParam())) GTEST_SKIP() << "no 7zz on this machine";
    }
};

TEST_P(PackedContentTest, DlcZipsAndSmallInstallerHoldTheGameFiles) {
    std::string text;
    for (int i = 0; text.size() < (300u << 10); ++i)
        text += "dlc record " + std::to_string(i % 331) + "\n";
    std::string noise(100 << 10, '\0');
    std::uint32_t x = 12345;
    for (auto& c : noise) c = static_cast<char>((x = x * 1103515245u + 12345u) >> 24);
    Files game = gameFiles();
    game["addcont/PCSE00000/ADD1/data.bin"] = text;
    game["addcont_mai/b.bin"] = noise;
    game["eboot.bin"] = moduleBytes(200 << 10);
    const std::string vpk = h.writeArchive("src/GAME.vpk", entriesOf(game));
    auto& o = h.view.opt;
    o.zipDlc = o.smallInstaller = o.moveOut = o.background = true;
    h.convert();
    ASSERT_TRUE(h.view.problems.empty());
    ASSERT_FALSE(fs::exists(vpk));

    const std::string folder = h.save + "/GAME/GAME";
    const std::vector<std::pair<std::string, Files>> packed = {
        {"addcont.zip", only(game, {"addcont/"})},
        {"addcont_plain.zip", only(game, {"addcont_plain/"})},
        {"addcont_mai.zip", only(game, {"addcont_mai/"})},
        {"GAME.vpk", only(game, {"sce_sys/", "eboot.bin", "databin/base.lnk"})},
    };
    runner::ToolRunner runner(h.launcher, h.pump, h.windows);
    auto libarchive = archive::makeArchiveTool(h.dir.mkdir("no-7zz"), runner);
    for (const auto& [name, expected] : packed) {
        const std::string out = h.dir / ("libarchive-" + name);
        ASSERT_EQ(libarchive->extractAll(folder + "/" + name, out, {}), archive::Outcome::Ran);
        EXPECT_EQ(summary(filesBelow(out)), summary(expected)) << name;
        if (!test::has7zz()) continue;
        const std::string out7 = h.dir / ("7zz-" + name);
        ASSERT_TRUE(test::runSevenZip({"x", "-y", "-o" + out7, folder + "/" + name})) << name;
        EXPECT_EQ(summary(filesBelow(out7)), summary(expected)) << name;
    }
}

INSTANTIATE_TEST_SUITE_P(Engines, PackedContentTest, ::testing::ValuesIn(test::kEngines),
                         test::engineTestName);

}  // namespace
}  // namespace kestrow::convert::test
