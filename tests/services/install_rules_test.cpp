// The handheld's install rules, each on the case that fires it, with its
// grade and the code the handheld shows.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include "fixtures/sfo_builder.h"
#include "fixtures/temp_dir.h"
#include "services/install_rules.h"

namespace kestrow::install {
namespace {

// The explicit length 26 is needed because the literal holds NUL bytes, at which a plain string
// constructor would stop. The bytes are the 8-byte PNG signature, the IHDR chunk's length and name
// (8), width and height (8, each 0x80 = 128), then bit depth 8 and colour type 3, a palette.
// Cutting at 24 therefore keeps everything before depth and colour type, so a case can append its
// own pair.
std::string palettePng() {
    return std::string("\x89PNG\r\n\x1a\n\0\0\0\x0dIHDR\0\0\0\x80\0\0\0\x80\x08\x03", 26);
}
// Differs from palettePng() only in the last byte: colour type 6 is truecolour with alpha. Any
// change in the findings must come from that byte.
std::string truecolourPng() {
    return std::string("\x89PNG\r\n\x1a\n\0\0\0\x0dIHDR\0\0\0\x80\0\0\0\x80\x08\x06", 26);
}

// A game that breaks no rule.
PackageFacts sound() {
    // The tail fields repeat the TITLE_ID and TITLE above, since a difference between the two
    // readings is a finding of its own.
    PackageFacts f;
    f.titleId = "PCSE00001";
    f.title = "Game";
    f.appVer = "01.00";
    f.category = "gd";
    f.systemVersion = 0x03600011;
    f.tailRead = true;
    f.tailTitleId = "PCSE00001";
    f.tailTitle = "Game";
    // A 1-bit palette picture installs as an 8-bit one does.
    f.pictures = {{"icon0.png", palettePng()},
                  {"livearea/contents/bg.png", palettePng().substr(0, 24) + "\x01\x03"}};
    return f;
}

// One way to break the sound facts. The change must trigger a single rule, because the loop that
// uses it demands exactly one finding.
struct Rule {
    const char* what;
    std::function<void(PackageFacts&)> change;
    Grade grade;
    const char* text;  // part of the finding's text
};

// Cases about TITLE_ID set titleId and tailTitleId together; changing one alone would add the
// finding about differing readings and make two.
TEST(InstallRules, EachRuleFiresOnItsCaseWithItsGradeAndCode) {
    const std::vector<Rule> rules = {
        {"ten characters", [](auto& f) { f.titleId = f.tailTitleId = "2048000001"; }, Grade::Error,
         "TITLE_ID 必须是 9 个大写字母或数字：“2048000001”（掌机报错 0xF0030000）"},
        {"lower case", [](auto& f) { f.titleId = f.tailTitleId = "pcse00001"; }, Grade::Error,
         "0xF0030000"},
        {"not alphanumeric", [](auto& f) { f.titleId = f.tailTitleId = "PCSE-0001"; }, Grade::Error,
         "0xF0030000"},
        {"empty TITLE_ID", [](auto& f) { f.titleId = f.tailTitleId = ""; }, Grade::Error,
         "TITLE_ID 为空"},
        {"another form", [](auto& f) { f.titleId = f.tailTitleId = "MYLEGNOOB"; }, Grade::Hint,
         "不是常见的 4 个字母加 5 个数字"},
        {"APP_VER 1.0", [](auto& f) { f.appVer = "1.0"; }, Grade::Error,
         "APP_VER 必须是 NN.NN 的形式：“1.0”（掌机报错 0x80101104）"},
        {"a patch", [](auto& f) { f.category = "gp"; }, Grade::Hint, "需要先安装它的游戏"},
        {"add-on content", [](auto& f) { f.category = "ac"; }, Grade::Hint, "追加内容"},
        {"another category", [](auto& f) { f.category = "gdx"; }, Grade::Warning, "CATEGORY"},
        {"truecolour icon", [](auto& f) { f.pictures[0].second = truecolourPng(); }, Grade::Warning,
         "sce_sys/icon0.png 不是调色板 PNG（掌机报错 0x8010113D）"},
        {"16-bit palette",
         [](auto& f) { f.pictures[0].second = palettePng().substr(0, 24) + "\x10\x03"; },
         Grade::Warning, "icon0.png 不是调色板 PNG"},
        {"not a PNG at all", [](auto& f) { f.pictures[1].second = "GIF89a"; }, Grade::Warning,
         "sce_sys/livearea/contents/bg.png 不是调色板 PNG"},
        {"incomplete dump", [](auto& f) { f.steroidModule = true; }, Grade::Warning,
         "steroid.suprx"},
        {"package files", [](auto& f) { f.packageFiles = true; }, Grade::Hint, "head.bin"},
        {"empty TITLE",
         [](auto& f) {
             // Both readings are emptied so that they still agree and only the empty TITLE is
             // reported.
             f.title = "";
             f.tailTitle = "";
         },
         Grade::Warning, "TITLE 为空"},
        {"tail walk reads another TITLE_ID", [](auto& f) { f.tailTitleId = "PCSE00002"; },
         Grade::Warning, "转换时读到的 TITLE_ID（“PCSE00002”）与掌机读到的（“PCSE00001”）不同"},
        {"tail walk reads another TITLE", [](auto& f) { f.tailTitle = "Gam"; }, Grade::Warning,
         "转换时读到的 TITLE（“Gam”）与掌机读到的（“Game”）不同"},
    };
    // The baseline has to be free of findings, or the count of one below would not belong to the
    // changed field.
    EXPECT_EQ(installFindings(sound()), std::vector<Finding>{});
    for (const auto& r : rules) {
        // Fresh facts for each rule, so no earlier change carries over.
        PackageFacts f = sound();
        r.change(f);
        const auto found = installFindings(f);
        // Stops here on a wrong count, since the lines below index the first finding.
        ASSERT_EQ(found.size(), 1u) << r.what;
        EXPECT_EQ(found[0].grade, r.grade) << r.what;
        EXPECT_NE(found[0].text.find(r.text), std::string::npos) << r.what << ": " << found[0].text;
    }
}

// APP_VER is two digits, a dot, two digits: every other form is refused,
// each of the five places on its own.
TEST(InstallRules, AppVerIsTwoDigitsADotAndTwoDigits) {
    for (const char* good : {"01.00", "00.00", "99.99", "10.05"}) {
        PackageFacts f = sound();
        f.appVer = good;
        EXPECT_EQ(installFindings(f), std::vector<Finding>{}) << good;
    }
    // Covers a wrong character at each of the five places, as well as missing, doubled and surplus
    // characters, blanks at either end and the empty text.
    for (const char* bad : {"01,00", "1.00", "01.0", "010.00", "01.000", "0100", "01.00 ", " 1.00",
                            "A1.00", "0A.00", "01.A0", "01.0A", "01:00", "", "01..0"}) {
        PackageFacts f = sound();
        f.appVer = bad;
        const auto found = installFindings(f);
        // The quotes make an empty value or an outer blank visible in the failure message.
        ASSERT_EQ(found.size(), 1u) << "“" << bad << "”";
        EXPECT_EQ(found[0].grade, Grade::Error) << bad;
        EXPECT_NE(found[0].text.find("APP_VER 必须是 NN.NN 的形式"), std::string::npos) << bad;
    }
}

// The same facts are judged three times: with no firmware, with one equal to the needed 3.65, and
// with the lower 3.60. Only the last gives a finding, so equality passes.
TEST(InstallRules, TheSystemVersionIsCheckedOnlyAgainstAFirmwareGiven) {
    PackageFacts f = sound();
    f.systemVersion = 0x03650000;
    EXPECT_TRUE(installFindings(f).empty());
    EXPECT_TRUE(installFindings(f, {parseFirmware("3.65")}).empty());
    const auto found = installFindings(f, {parseFirmware("3.60")});
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(shownFinding(found[0]), "警告：需要系统版本 3.65，高于设定的 3.60");

    EXPECT_EQ(parseFirmware("3.60"), 0x03600000u);
    // A single digit after the dot counts as tenths: "3.6" gives the same value as "3.60", not
    // 3.06. The decimal digits are stored as hex digits in the upper half, so "3.74" becomes
    // 0x0374 followed by four zero digits.
    EXPECT_EQ(parseFirmware("3.6"), 0x03600000u);
    EXPECT_EQ(parseFirmware("3.74"), 0x03740000u);
    for (const char* bad : {"", "3", "3.", ".60", "3.600", "x.60", "3.6a", "123.60"})
        EXPECT_EQ(parseFirmware(bad), std::nullopt) << bad;
}

// The facts break one rule of each grade, and the findings must come out by falling severity:
// error, warning, hint.
TEST(InstallRules, ErrorsComeFirst) {
    PackageFacts f = sound();
    f.packageFiles = true;   // hint
    f.steroidModule = true;  // warning
    f.appVer = "1.0";        // error
    const auto found = installFindings(f);
    ASSERT_EQ(found.size(), 3u);
    EXPECT_EQ(found[0].grade, Grade::Error);
    EXPECT_EQ(found[1].grade, Grade::Warning);
    EXPECT_EQ(found[2].grade, Grade::Hint);
}

// A converted game on disk gives the facts its package gave: names found
// whatever their case, a picture by its first bytes only.
TEST(InstallRules, AGameFolderOnDiskGivesItsFacts) {
    test::TempDir dir;
    // APP_VER is deliberately malformed here: reading a folder reports the value as it stands and
    // leaves judging it to installFindings.
    dir.write("G/SCE_SYS/PARAM.SFO",
              test::appSfo("PCSE00001", "Game",
                           {.appVer = "1.0", .extraU32 = {{"PSP2_SYSTEM_VER", 0x03650000}}}));
    // The 65536 filler bytes make the file far longer than the part that is kept, so the check on
    // the picture's bytes below can tell a short read from a whole one.
    dir.write("G/SCE_SYS/ICON0.PNG", truecolourPng() + std::string(1 << 16, 'x'));
    dir.write("G/SCE_SYS/LiveArea/contents/bg.png", palettePng());
    dir.write("G/sce_module/Steroid.suprx", "x");
    dir.write("G/SCE_SYS/package/work.bin", "x");
    // Starts with an old entry to show that a successful read empties the list instead of adding
    // to it.
    std::vector<std::string> faults{"stale"};
    const PackageFacts f = folderFacts(dir / "G", &faults);
    EXPECT_TRUE(faults.empty());
    EXPECT_EQ(f.titleId, "PCSE00001");
    EXPECT_EQ(f.appVer, "1.0");
    EXPECT_EQ(f.systemVersion, 0x03650000u);
    EXPECT_TRUE(f.tailRead);
    EXPECT_EQ(f.tailTitle, "Game");
    ASSERT_EQ(f.pictures.size(), 2u);
    EXPECT_EQ(f.pictures[0].first, "icon0.png");
    // 32 bytes are kept: the 26 of the header and 6 of the filler.
    EXPECT_EQ(f.pictures[0].second, truecolourPng().substr(0, 26) + std::string(6, 'x'));
    // The name is given relative to sce_sys and in lower case, although the folder on disk is
    // spelled LiveArea.
    EXPECT_EQ(f.pictures[1].first, "livearea/contents/bg.png");
    EXPECT_TRUE(f.steroidModule);
    EXPECT_TRUE(f.packageFiles);

    // A broken param.sfo says why; an empty folder has no facts.
    dir.write("H/sce_sys/param.sfo", "PSF");
    folderFacts(dir / "H", &faults);
    EXPECT_FALSE(faults.empty());
    EXPECT_FALSE(folderFacts(dir.mkdir("I")).titleId);
}

// A game may lie directly in a folder of the root or one folder deeper. BROKEN has an empty
// param.sfo and OTHER has none, so neither is listed, which leaves two games.
TEST(InstallRules, TheGamesOfASaveRootAreFoundAtBothDepths) {
    test::TempDir dir;
    dir.write("save/ITEM/ITEM/sce_sys/param.sfo", test::appSfo("PCSE00001", "One"));
    dir.write("save/PCSE00002/sce_sys/param.sfo", test::appSfo("PCSE00002", "Two"));
    dir.write("save/BROKEN/BROKEN/sce_sys/param.sfo", "");
    dir.write("save/OTHER/readme.txt", "x");
    auto games = gameFoldersIn(dir / "save");
    // Sorted by TITLE_ID so that the checks below do not depend on the order in which the folders
    // were found.
    std::sort(games.begin(), games.end(),
              [](const GameFolder& x, const GameFolder& y) { return x.titleId < y.titleId; });
    ASSERT_EQ(games.size(), 2u);
    EXPECT_EQ(games[0].folder, dir / "save/ITEM/ITEM");
    EXPECT_EQ(games[0].titleId, "PCSE00001");
    EXPECT_EQ(games[1].folder, dir / "save/PCSE00002");
    // A root that does not exist gives an empty list, not an exception.
    EXPECT_TRUE(gameFoldersIn(dir / "missing").empty());
}

}  // namespace
}  // namespace kestrow::install
