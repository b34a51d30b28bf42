// The module scan: name test, the aligned pattern test, reading modules and
// the walk with the conversion window's report.
#include <gtest/gtest.h>

#include <filesystem>

#include "fixtures/special_files.h"
#include "fixtures/temp_dir.h"
#include "fixtures/vpk_builder.h"
#include "services/fs.h"
#include "services/nid_scan.h"

namespace kestrow::nid {
namespace {

// Written out here instead of taken from kNidPatterns, so a changed label fails the test below.
// The walk tests build their expected reports from these.
const std::string kLabel1 = "nid 902147284";
const std::string kLabel2 = "_vshIoMount: 1012018229";
const std::string kLabel3 = "vshIoUmount: 901523116";

// Pattern texts are hex bytes parted by spaces, and spaces at either end are ignored.
TEST(NidPatternTest, TextsGiveTheStoredBytes) {
    EXPECT_EQ(patternBytes("D4 AC C5 35"), (std::vector<std::uint8_t>{0xD4, 0xAC, 0xC5, 0x35}));
    EXPECT_EQ(patternBytes("  35 2C 52 3C "), (std::vector<std::uint8_t>{0x35, 0x2C, 0x52, 0x3C}));
    // Ties the scanner's patterns to the byte strings of the fixtures. The tests below plant
    // test::kNidBytes in their modules, so they test the real patterns only as long as this holds.
    for (std::size_t i = 0; i < kNidPatterns.size(); ++i) {
        auto b = patternBytes(kNidPatterns[i].text);
        EXPECT_EQ(std::string(b.begin(), b.end()), test::kNidBytes[i]);
    }
    EXPECT_EQ(kNidPatterns[0].label, kLabel1);
    EXPECT_EQ(kNidPatterns[1].label, kLabel2);
    EXPECT_EQ(kNidPatterns[2].label, kLabel3);
}

// The case of the name does not matter, nor what stands before the ending: "NOTASUPRX" and a bare
// "suprx" count although they have no dot. Anything after the ending, as in "EBOOT.BIN.bak", makes
// it no module.
TEST(NidPatternTest, ModulesAreKnownByTheEndOfTheirNameAlone) {
    const std::pair<const char*, bool> cases[] = {
        {"eboot.bin", true},      {"EBOOT.BIN", true},   {"OLD_EBOOT.BIN", true},
        {"EBOOT.BIN.bak", false}, {"eboot.bin2", false}, {"plugin.suprx", true},
        {"Plugin.Suprx", true},   {"NOTASUPRX", true},   {"plugin.suprx.old", false},
        {"eboot", false},         {"suprx", true},       {"param.sfo", false},
    };
    for (const auto& [name, module] : cases) EXPECT_EQ(isModuleName(name), module) << name;
}

// findPatterns() returns a bit mask in which bit i stands for kNidPatterns[i]. Patterns 0 and 2
// together give 0b101, and a pattern found three times still sets its bit once.
TEST(NidPatternTest, PatternsCountOnlyAtEvenOffsetsOncePerModule) {
    // Each pair in "at" is an offset and the bytes planted there, in a module of 4096 bytes.
    struct Case {
        std::vector<std::pair<std::size_t, std::string>> at;
        unsigned expected;
    };
    const auto& n = test::kNidBytes;
    const Case cases[] = {
        {{{256, n[0]}}, 0b001},
        {{{257, n[0]}}, 0},
        {{{0, n[1]}, {100, n[1]}, {2000, n[1]}}, 0b010},
        {{{1020, n[2]}, {40, n[0]}, {500, n[1]}}, 0b111},  // order in the file does not matter
        {{{1021, n[2]}, {41, n[0]}}, 0},
        {{{4092, n[2]}}, 0b100},           // ends at the module's last byte
        {{{3, n[0]}, {14, n[1]}}, 0b010},  // crosses a 16-byte block
    };
    for (const auto& c : cases) EXPECT_EQ(findPatterns(test::moduleBytes(4096, c.at)), c.expected);
    EXPECT_EQ(findPatterns(""), 0u);
    // Three of the four bytes are no match, and the search must not read past the end to look for
    // the fourth.
    EXPECT_EQ(findPatterns(n[0].substr(0, 3)), 0u);
    EXPECT_EQ(findPatterns(n[0]), 0b001u);
    // A last odd byte belongs to no unit.
    EXPECT_EQ(findPatterns(std::string("\x01", 1) + n[0]), 0u);
}

// Modules whose length is no multiple of the 16-byte blocks the fast path
// takes: a pattern at every even offset of the bytes past the last whole
// block (2 mod 4 among them) is found, one at an odd offset is not.
TEST(NidPatternTest, PatternsInTheBytesPastTheLastWholeBlockAreFound) {
    const auto& n = test::kNidBytes;
    for (std::size_t size : {20u, 30u, 46u, 62u, 4094u, 4106u}) {
        // From a few bytes before the last whole block ends to the end.
        for (std::size_t at = size - size % 16 - 4; at + 4 <= size; ++at) {
            const unsigned expected = at % 2 == 0 ? 0b100u : 0u;
            EXPECT_EQ(findPatterns(test::moduleBytes(size, {{at, n[2]}})), expected)
                << "size " << size << ", at " << at;
        }
    }
}

TEST(NidPatternTest, ModuleFilesAreReadWholeAcrossBlocks) {
    test::TempDir dir;
    // The reader takes 4 MiB at a time; a pattern across that border counts.
    const std::size_t border = std::size_t(4) << 20;
    // The first pattern starts two bytes before the border, so each block holds half of it. The
    // second fills the last four bytes of the file, in the short block after the border. Bits 2
    // and 0 make 0b101.
    std::string big = test::moduleBytes(border + 64, {{border - 2, test::kNidBytes[2]},
                                                      {border + 60, test::kNidBytes[0]}});
    EXPECT_EQ(scanModuleFile(dir.write("big/EBOOT.BIN", big)), 0b101u);
    // An odd offset stays odd across the border: at border - 1 the pattern must not count, even
    // though it spans both blocks.
    EXPECT_EQ(scanModuleFile(
                  dir.write("odd/EBOOT.BIN",
                            test::moduleBytes(border + 64, {{border - 1, test::kNidBytes[2]}}))),
              0u);
    int events = 0;
    // A file that cannot be opened gives no patterns and never calls the callback.
    EXPECT_EQ(scanModuleFile(dir / "missing.suprx", [&] { ++events; }), 0u);
    EXPECT_EQ(events, 0);
    scanModuleFile(dir / "big/EBOOT.BIN", [&] { ++events; });
    EXPECT_EQ(events, 2);  // before and after the read
}

// Records every call of the walk.
class RecordingReporter : public ScanReporter {
public:
    std::vector<std::string> calls;
    // The number of files after which the walk is to stop. The default -1 never stops it, because
    // afterFile() counts down only from a positive value and stopRequested() waits for exactly 0.
    int stopAfterFiles = -1;
    void processEvents() override { calls.push_back("events"); }
    // Only the file name is kept, so the expected calls do not depend on the path of the temporary
    // folder.
    void beforeRead(const std::string& p) override { calls.push_back("read " + fs::fileName(p)); }
    void hit(const std::string& p, const std::string& l) override {
        calls.push_back("hit " + fs::fileName(p) + " " + l);
    }
    void moduleDone(const std::string& p, bool any) override {
        calls.push_back("done " + fs::fileName(p) + (any ? " hit" : " clean"));
    }
    void afterFile(const std::string& p) override {
        calls.push_back("after " + fs::fileName(p));
        if (stopAfterFiles > 0) --stopAfterFiles;
    }
    bool stopRequested() override { return stopAfterFiles == 0; }
};

// The order of calls is part of what a reporter may rely on. A file that is no module gets only
// processEvents() and afterFile(). A module gets beforeRead(), the two event calls around its
// read, its hits, then moduleDone() before afterFile().
TEST(NidScanWalkTest, ReporterSeesEveryFileInOrder) {
    test::TempDir dir;
    dir.write("top/readme.txt", test::kNidBytes[0]);  // no module: never read
    // The third pattern lies before the first in the file, yet the hits are expected in the order
    // of the pattern table.
    dir.write("top/sub/a.suprx",
              test::moduleBytes(64, {{8, test::kNidBytes[2]}, {16, test::kNidBytes[0]}}));
    RecordingReporter r;
    // The walk adds to the count passed in: 7 and the one module a.suprx make 8.
    EXPECT_EQ(fils1236(dir / "top", 7, r), 8);
    const std::vector<std::string> expected = {
        "events",
        "after readme.txt",
        "events",
        "read a.suprx",
        "events",
        "events",
        "hit a.suprx " + kLabel1,
        "hit a.suprx " + kLabel3,
        "done a.suprx hit",
        "after a.suprx",
    };
    EXPECT_EQ(r.calls, expected);

    // The count reaches 0 after readme.txt, so the walk ends before a.suprx and returns the 0 it
    // was given.
    RecordingReporter stopping;
    stopping.stopAfterFiles = 1;
    EXPECT_EQ(fils1236(dir / "top", 0, stopping), 0);
    EXPECT_EQ(stopping.calls, (std::vector<std::string>{"events", "after readme.txt"}));
}

TEST(NidScanWalkTest, ConversionReportHasOneBlockPerModuleInWalkOrder) {
    test::TempDir dir;
    const auto& n = test::kNidBytes;
    std::string top = dir.mkdir("game");
    // All three, reversed in the file; pattern 2 three times.
    dir.write("game/eboot.bin",
              test::moduleBytes(1024,
                                {{10, n[2]}, {100, n[1]}, {200, n[1]}, {300, n[1]}, {900, n[0]}}));
    dir.write("game/clean.suprx", test::moduleBytes(1024));
    dir.write("game/odd.suprx", test::moduleBytes(1024, {{11, n[0]}}));
    dir.write("game/notes.txt", n[0] + n[1]);
    dir.write("game/a/b/c/d/e/deep.suprx", test::moduleBytes(32, {{4, n[1]}}));
    dir.write("game/a/empty.suprx", "");
    // A module that cannot be read (a link to nothing; Windows: a file
    // another opener holds, sharing nothing) is tested as empty.
#ifdef _WIN32
    test::HeldFile held(dir.write("game/a/gone.suprx", test::kNidBytes[0]));
    ASSERT_TRUE(held.held());
#else
    std::filesystem::create_symlink("nowhere", fs::toPath(dir / "game/a/gone.suprx"));
#endif

    std::string report;
    ConversionScanReporter reporter(report, nullptr);
    // The six are eboot.bin, clean.suprx, odd.suprx, deep.suprx, empty.suprx and gone.suprx.
    // notes.txt holds two patterns but has no module name, so it is neither counted nor reported.
    EXPECT_EQ(fils1236(top, 0, reporter), 6);  // every module, clean or not
    // A block is a line end, the module's path in its heading, a line end, and then each label
    // with "、" in front. Modules without a hit leave no trace in the text.
    const std::string expected = "\r\n【" + top + "/eboot.bin】包含以下敏感词\r\n、" + kLabel1 +
                                 "、" + kLabel2 + "、" + kLabel3 + "\r\n【" + top +
                                 "/a/b/c/d/e/deep.suprx】包含以下敏感词\r\n、" + kLabel2;
    EXPECT_EQ(report, expected);
    EXPECT_TRUE(fs::exists(dir / "game/eboot.bin"));  // this copy never deletes

    // A later hit of a module already in the report joins its block.
    std::string joined = "\r\n【x】包含以下敏感词\r\n、" + kLabel1;
    // This reporter starts on a text that already has a block for "x". The new label must go to
    // the end of that block without a second heading.
    ConversionScanReporter again(joined, nullptr);
    again.hit("x", kLabel3);
    EXPECT_EQ(joined, "\r\n【x】包含以下敏感词\r\n、" + kLabel1 + "、" + kLabel3);
}

// One report serves all the walks here and must still be empty at the end.
TEST(NidScanWalkTest, FoldersWithoutModulesOrThatCannotBeListedGiveNothing) {
    test::TempDir dir;
    dir.write("plain/data.bin", test::kNidBytes[0]);
    std::string report;
    ConversionScanReporter reporter(report, nullptr);
    EXPECT_EQ(fils1236(dir / "plain", 0, reporter), 0);
    // A folder that cannot be listed leaves the count as it was passed in, here 3.
    EXPECT_EQ(fils1236(dir / "missing", 3, reporter), 3);
    EXPECT_EQ(fils1236(dir / "plain/data.bin", 0, reporter), 0);
    EXPECT_EQ(report, "");

    // The stop is set before the walk begins, so the module is neither counted nor reported,
    // although it holds a pattern.
    std::atomic<bool> stop{true};
    dir.write("mods/eboot.bin", test::kNidBytes[0]);
    ConversionScanReporter stopped(report, nullptr, &stop);
    EXPECT_EQ(fils1236(dir / "mods", 0, stopped), 0);
    EXPECT_EQ(report, "");
}

}  // namespace
}  // namespace kestrow::nid
