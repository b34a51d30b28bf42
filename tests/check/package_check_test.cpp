// The health check's verdict on sound and damaged packages: every damage a
// conversion or an installation would trip over, found without writing.
#include <archive.h>
#include <archive_entry.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include "check/check_run.h"
#include "check/package_check.h"
#include "fixtures/fake_platform.h"
#include "fixtures/rar_writer.h"
#include "fixtures/sfo_builder.h"
#include "fixtures/stored_zip.h"
#include "fixtures/temp_dir.h"
#include "fixtures/vpk_builder.h"
#include "platform/path_rules.h"
#include "services/fs.h"

namespace kestrow::check {
namespace {

// A path as the check's lines show it: with the system's separators.
std::string shown(const std::string& path) { return platform::displayPath(path); }

// Default param.sfo of the packages built here. Rows that need a damaged or odd one pass their own
// to game(), so the rest of the package stays sound and the param.sfo is the only cause of a
// finding.
const std::string kSfo = test::appSfo("PCSE00001", "Sound Game");

// The prefix is put straight before each name, so it must end in a slash: "Game Name/GAME/" gives
// "Game Name/GAME/eboot.bin".
test::ArchiveEntries game(const std::string& sfo = kSfo, const std::string& prefix = "") {
    return {{prefix + "sce_sys/param.sfo", sfo},
            {prefix + "eboot.bin", test::moduleBytes(70000)},
            {prefix + "sce_module/libc.suprx", test::moduleBytes(30000)},
            {prefix + "data/level1.dat", std::string(50000, 'L')}};
}

// Works on its own copy and keeps the order of the other entries. The match is exact, case
// included; a name that is not there leaves the list as it was, and the package sound.
test::ArchiveEntries without(test::ArchiveEntries entries, const std::string& name) {
    entries.erase(std::remove_if(entries.begin(), entries.end(),
                                 [&](const auto& e) { return e.first == name; }),
                  entries.end());
    return entries;
}

// Flips a byte in the middle of an entry's data, found by its local header.
std::string flipInEntry(std::string zip, const std::string& name) {
    // ZIP numbers are little-endian: the bytes 0F 00 give 15. The casts matter where char is
    // signed, as a byte from 0x80 up would otherwise turn negative and spoil the sum.
    auto u16 = [&](std::size_t at) {
        return static_cast<unsigned char>(zip[at]) | static_cast<unsigned char>(zip[at + 1]) << 8;
    };
    // Goes from one local header signature to the next. Compressed data may hold the same four
    // bytes by chance; the name comparison below passes over such a hit.
    for (std::size_t at = zip.find("PK\3\4"); at != std::string::npos;
         at = zip.find("PK\3\4", at + 4)) {
        // A local header has 30 fixed bytes, with the length of the name at 26 and of the extra
        // field at 28; the name, the extra field and the data follow in that order.
        const std::size_t nameLen = u16(at + 26), extraLen = u16(at + 28);
        if (zip.compare(at + 30, nameLen, name) != 0) continue;
        // For "eboot.bin" (9 characters) without an extra field the data starts 39 bytes after the
        // signature, and the byte changed is at 49.
        const std::size_t data = at + 30 + nameLen + extraLen;
        // XOR with a value other than zero changes the byte whatever it was, while the archive's
        // length and its recorded checksums stay. The entry needs at least 11 bytes of packed
        // data, or the change would land in the record after it.
        zip[data + 10] = static_cast<char>(zip[data + 10] ^ 0x5A);
        return zip;
    }
    // A wrong name in a row fails the test here instead of passing an undamaged archive on. ASSERT
    // macros cannot be used, since the function returns a value.
    ADD_FAILURE() << "no entry " << name;
    return zip;
}

// A ZIP whose entry is a symbolic link.
std::string zipWithLink() {
    std::vector<test::ZipEntry> entries;
    for (const auto& [path, bytes] : game()) entries.push_back({path, bytes});
    // A ZIP keeps a link's target as the entry's data, so "/etc" is where the link points, outside
    // the package.
    entries.push_back({"data/escape", "/etc", test::ZipEntry::Symlink});
    return test::makeZip(entries);
}

// Joins the problems alone, without warnings or hints, so a text found in it is known to be an
// error. A sound verdict gives an empty string.
std::string joinedProblems(const Verdict& v) {
    std::string s;
    for (const auto& p : v.problems) s += p + "\n";
    return s;
}

// A row is one of three kinds: with expected set the package must be unsound; with only notice set
// it must be sound but remarked on; with neither its line must say nothing but that it is sound.
struct Row {
    const char* what;
    const char* file;  // the package's name (its kind decides the layout)
    std::function<std::string(const test::TempDir&)> bytes;
    const char* expected;          // part of a problem; nullptr: sound
    const char* notice = nullptr;  // of a sound package: part of its line's warning or hint
};

TEST(PackageCheck, FindsEachDamageAndPassesSoundPackages) {
    test::TempDir dir;
    const std::vector<Row> rows = {
        {"sound VPK", "GAME.vpk", [](auto&) { return test::zipBytes(game()); }, nullptr},
        {"sound VPK of stored entries", "GAME.vpk",
         [](auto&) { return test::zipBytes(game(), test::ZipMethod::Store); }, nullptr},
        {"names in another case", "GAME.vpk",
         [](auto&) {
             // Both required names are matched whatever their case, and three bytes are enough for
             // an eboot.bin to count as present.
             return test::zipBytes({{"SCE_SYS/PARAM.SFO", kSfo}, {"EBOOT.BIN", "SCE"}});
         },
         nullptr},
        {"flipped byte in a deflated entry", "GAME.vpk",
         [](auto&) { return flipInEntry(test::zipBytes(game()), "data/level1.dat"); },
         "data/level1.dat"},
        {"flipped byte in a stored entry", "GAME.vpk",
         [](auto&) {
             // Stored data has no packed form that could fail to decode, so only the entry's
             // checksum can give this change away.
             return flipInEntry(test::zipBytes(game(), test::ZipMethod::Store), "eboot.bin");
         },
         "eboot.bin"},
        {"truncated archive", "GAME.vpk",
         [](auto&) {
             std::string z = test::zipBytes(game());
             // The half kept still begins with a local header but has lost the end record, which
             // tells a cut ZIP from the next row's file that never was one.
             z.resize(z.size() / 2);
             return z;
         },
         "文件不完整（可能下载或复制中断）"},
        {"not an archive at all", "GAME.vpk", [](auto&) { return std::string(4000, 'x'); },
         "不是 ZIP 文件"},
        {"missing param.sfo", "GAME.vpk",
         [](auto&) { return test::zipBytes(without(game(), "sce_sys/param.sfo")); },
         "缺少 sce_sys/param.sfo"},
        {"param.sfo only deeper down", "GAME.vpk",
         [](auto&) {
             // In a VPK the paths count from the top; the folder search that the GAME.zip rows
             // rely on does not apply to it.
             return test::zipBytes({{"x/sce_sys/param.sfo", kSfo}, {"eboot.bin", "SCE"}});
         },
         "缺少 sce_sys/param.sfo"},
        {"malformed TITLE_ID", "GAME.vpk",
         [](auto&) { return test::zipBytes(game(test::appSfo("pcse0001", "Game"))); },
         "TITLE_ID 必须是 9 个大写字母或数字"},
        {"TITLE_ID of digits only", "GAME.vpk",
         [](auto&) { return test::zipBytes(game(test::appSfo("123456789", "Game"))); }, nullptr,
         "正常（提示：TITLE_ID “123456789” 不是常见的"},
        {"no TITLE_ID key", "GAME.vpk",
         [](auto&) {
             // Takes the key itself out of the index, which has its own message, unlike a TITLE_ID
             // that is there but malformed.
             return test::zipBytes(game(test::appSfoBuilder({.titleId = "PCSE00001", .title = "G"})
                                            .remove("TITLE_ID")
                                            .build()));
         },
         "没有 TITLE_ID"},
        {"empty TITLE", "GAME.vpk",
         [](auto&) { return test::zipBytes(game(test::appSfo("PCSE00001", ""))); }, nullptr,
         ": 警告：TITLE 为空"},
        {"broken param.sfo index", "GAME.vpk",
         [](auto&) {
             std::string sfo = kSfo;
             // The count's low byte becomes 127. At 16 bytes an entry after the 20-byte header,
             // the index would run to byte 2052.
             sfo[16] = '\x7F';  // entry count far past the key table
             return test::zipBytes(game(sfo));
         },
         "param.sfo 索引损坏"},
        {"empty param.sfo", "GAME.vpk", [](auto&) { return test::zipBytes(game("")); },
         "param.sfo 为空"},
        {"no eboot.bin", "GAME.vpk",
         [](auto&) { return test::zipBytes(without(game(), "eboot.bin")); }, "缺少 eboot.bin"},
        {"name with ..", "GAME.vpk",
         [](auto&) {
             auto e = game();
             e.push_back({"../outside.txt", "x"});
             return test::zipBytes(e);
         },
         "不安全的条目名：../outside.txt"},
        {"absolute name", "GAME.vpk",
         [](auto&) {
             return test::makeStoredZip(
                 {{"sce_sys/param.sfo", kSfo}, {"eboot.bin", "SCE"}, {"/tmp/owned", "x"}});
         },
         "不安全的条目名：/tmp/owned"},
        {"link entry", "GAME.vpk", [](auto&) { return zipWithLink(); }, "链接条目：data/escape"},
        {"lying size", "GAME.vpk",
         [](auto&) {
             // Three real bytes recorded as 4294967299. The low 32 bits of that are 3, so a
             // comparison cut to 32 bits would take the sizes for equal.
             return test::makeStoredZip(
                 {{"sce_sys/param.sfo", kSfo}, {"eboot.bin", "SCE", (1ull << 32) + 3}});
         },
         "大小与压缩包记载不符"},
        {"archive with the game at its top", "GAME.zip",
         [](auto&) { return test::zipBytes(game()); }, nullptr},
        {"archive with the game in folders", "GAME.zip",
         [](auto&) { return test::zipBytes(game(kSfo, "Game Name/GAME/")); }, nullptr},
        {"archive whose game folder lacks param.sfo", "GAME.zip",
         [](auto&) {
             // The folder holding eboot.bin is the game's; a param.sfo in a neighbouring folder
             // must not stand in for its own.
             return test::zipBytes({{"a/eboot.bin", "SCE"}, {"b/sce_sys/param.sfo", kSfo}});
         },
         "缺少 sce_sys/param.sfo"},
        {"archive without a game", "GAME.zip",
         [](auto&) {
             return test::zipBytes({{"readme.txt", "hi"}});
         },
         "没有 EBOOT.BIN"},
        {"RAR 5 with the game in a folder", "GAME.rar",
         [](auto&) {
             return test::makeRar5({{"G/sce_sys/param.sfo", kSfo}, {"G/eboot.bin", "SCE"}});
         },
         nullptr},
        {"RAR 4 with a lying size", "GAME.rar",
         [](auto&) {
             // Three bytes recorded as 100: here the data ends too early.
             return test::makeRar4({{"sce_sys/param.sfo", kSfo}, {"eboot.bin", "SCE", false, 100}});
         },
         "大小与压缩包记载不符"},
    };
    for (const auto& row : rows) {
        // Rows share file names, so each package replaces the one before it; the name's ending
        // selects the layout rules that apply.
        const std::string path = dir.write(row.file, row.bytes(dir));
        Verdict v = checkPackage(path);
        if (!row.expected) {
            EXPECT_TRUE(v.sound()) << row.what << ":\n" << joinedProblems(v);
            if (row.notice) {
                EXPECT_NE(verdictLine(v).find(row.notice), std::string::npos) << verdictLine(v);
            } else {
                // Compares the whole line, so an unexpected warning or hint on a plain sound
                // package fails too.
                EXPECT_EQ(verdictLine(v), shown(path) + ": 正常") << row.what;
            }
        } else {
            EXPECT_FALSE(v.sound()) << row.what;
            // Looks for a part only: a damaged package may have further problems beside the
            // expected one.
            EXPECT_NE(joinedProblems(v).find(row.expected), std::string::npos)
                << row.what << ": expected " << row.expected << ", got:\n"
                << joinedProblems(v);
        }
    }
}

TEST(PackageCheck, AMultiVolumeSetIsOnePackageAndAMissingVolumeIsSaid) {
    test::TempDir dir;
    std::vector<test::RarEntry> entries = {{"sce_sys/param.sfo", kSfo},
                                           {"eboot.bin", test::moduleBytes(9000)}};
    auto volumes = test::makeRar5Volumes(entries, 3000);
    // The test goes on to open part 3 and delete part 2, so fewer volumes must end it here.
    ASSERT_GE(volumes.size(), 3u);
    for (std::size_t i = 0; i < volumes.size(); ++i)
        dir.write("set/GAME.part" + std::to_string(i + 1) + ".rar", volumes[i]);
    // The later volumes are not listed as packages of their own.
    EXPECT_EQ(packagesOf(dir / "set", true), std::vector<std::string>{dir / "set/GAME.part1.rar"});
    Verdict whole = checkPackage(dir / "set/GAME.part1.rar");
    EXPECT_TRUE(whole.sound()) << joinedProblems(whole);
    Verdict later = checkPackage(dir / "set/GAME.part3.rar");
    EXPECT_NE(joinedProblems(later).find("第一个分卷 GAME.part1.rar"), std::string::npos)
        << joinedProblems(later);

    // Removes a middle volume, so the set has a gap between parts 1 and 3 and does not merely end
    // early.
    std::remove((dir / "set/GAME.part2.rar").c_str());
    Verdict cut = checkPackage(dir / "set/GAME.part1.rar");
    EXPECT_NE(joinedProblems(cut).find("分卷不全"), std::string::npos) << joinedProblems(cut);
}

TEST(PackageCheck, ProblemsShareOneLineSeparatedByTheFullWidthSemicolon) {
    test::TempDir dir;
    // One package with three findings: no eboot.bin, a TITLE_ID of three small letters and an
    // empty TITLE.
    const std::string path =
        dir.write("BAD.vpk", test::zipBytes({{"sce_sys/param.sfo", test::appSfo("bad", "")}}));
    Verdict v = checkPackage(path);
    // Equality fixes the order as well: errors come before warnings, the layout before the
    // TITLE_ID. Each finding carries its own label, which verdictLine adds, as the problems
    // themselves are kept without one.
    EXPECT_EQ(verdictLine(v),
              shown(path) +
                  ": 错误：缺少 eboot.bin；错误：TITLE_ID 必须是 9 "
                  "个大写字母或数字：“bad”（掌机报错 0xF0030000）；警告：TITLE 为空");
}

TEST(PackageCheck, ASharedReaderPoolGivesTheVerdictOfOneReader) {
    test::TempDir dir;
    test::ArchiveEntries entries = game();
    for (int i = 0; i < 40; ++i)
        entries.push_back(
            {"data/f" + std::to_string(i), std::string(3000 + i, char('a' + i % 26))});
    // data/f17 holds 3017 times the letter r, and lies well inside the 44 entries, with others to
    // read before and after it.
    const std::string path =
        dir.write("MANY.vpk", flipInEntry(test::zipBytes(entries), "data/f17"));
    const Verdict one = checkPackage(path, nullptr, 1);
    const Verdict four = checkPackage(path, nullptr, 4);
    // The vectors are compared in order, so the number of readers may change neither the findings
    // nor their sequence.
    EXPECT_EQ(one.problems, four.problems);
    // Keeps the comparison above from passing on two empty lists, and shows that the damage is
    // reported once.
    EXPECT_EQ(one.problems.size(), 1u) << joinedProblems(one);
}

// Real homebrew packages install: the check finds nothing wrong with their
// archives, layout or param.sfo index, but for one TITLE_ID of ten
// characters, which the handheld refuses. The others have no warning either
// (their 1-bit palette pictures install); those of another form than
// AAAA00000 get a hint.
TEST(PackageCheck, RealPackagesHaveNoDamage) {
    const std::string folder = std::string(KESTROW_REALDATA) + "/vpk";
    const auto packages = packagesOf(folder, false);
    if (packages.empty()) GTEST_SKIP() << "no real data at " << folder;
    for (const auto& path : packages) {
        Verdict v = checkPackage(path);
        if (fs::fileName(path) == "2048-PSP.vpk") {
            // The whole list is compared: the ten-character TITLE_ID must be this package's only
            // problem.
            EXPECT_EQ(
                v.problems,
                std::vector<std::string>{
                    "TITLE_ID 必须是 9 个大写字母或数字：“2048000001”（掌机报错 0xF0030000）"});
        } else {
            EXPECT_TRUE(v.sound()) << verdictLine(v);
            // A hint is not kept among the warnings, so packages with an unusual TITLE_ID pass
            // here as well.
            EXPECT_TRUE(v.warnings.empty()) << verdictLine(v);
        }
    }
}

// Keeps the lines as a user would last see them: an update overwrites the earlier text, as when a
// later package turns out to share a TITLE_ID with one already shown.
class RecordingView : public CheckView {
public:
    void addVerdict(const Verdict& v) override { lines.push_back(verdictLine(v)); }
    void updateVerdict(std::size_t index, const Verdict& v) override {
        // at() throws for an index that was never added, so an update ahead of its line cannot go
        // unnoticed.
        lines.at(index) = verdictLine(v);
    }
    std::vector<std::string> lines;
};

TEST(CheckRun, WalksTheSourceAsTheConversionDoesAndCountsTheDamaged) {
    test::TempDir dir;
    dir.write("src/A.vpk", test::zipBytes(game()));
    dir.write("src/sub/B.vpk", test::zipBytes(without(game(), "eboot.bin")));
    dir.write("src/sub/C.zip", test::zipBytes(game()));
    dir.write("src/notes.txt", "x");
    test::FakePump pump;
    pump.sleep = false;
    CheckRun run(pump);
    RecordingView view;
    // With false the walk takes VPKs alone, which leaves out C.zip although it holds the same game
    // and would clash too.
    const std::vector<std::string> packages = packagesOf(dir / "src", false);
    CheckSummary s = run.run(packages, view);
    // Two packages are checked at a time; the lines come in the walk's order.
    ASSERT_EQ(view.lines.size(), packages.size());
    // rfind from position 0 tests for a prefix. This has to come before the sort below, which
    // gives up the order of arrival.
    for (std::size_t i = 0; i < packages.size(); ++i)
        EXPECT_EQ(view.lines[i].rfind(shown(packages[i]) + ": ", 0), 0u) << view.lines[i];
    EXPECT_EQ(s.checked, 2);
    // B has both an error and the clash warning but counts only as a package with problems, so the
    // summary has one of each.
    EXPECT_EQ(s.withProblems, 1);
    // A's only finding is the clash with B.
    EXPECT_EQ(summaryLine(s), "2 个包检查完成，1 个有问题，1 个有警告");
    std::sort(view.lines.begin(), view.lines.end());
    // B is the second package of A's TITLE_ID as well: each names the other.
    EXPECT_EQ(view.lines,
              (std::vector<std::string>{
                  shown(dir / "src/A.vpk") + ": 警告：与本次检查的 " +
                      shown(dir / "src/sub/B.vpk") +
                      " 的 TITLE_ID 相同（PCSE00001）：在掌机上两者会安装到同一位置",
                  shown(dir / "src/sub/B.vpk") + ": 错误：缺少 eboot.bin；警告：与本次检查的 " +
                      shown(dir / "src/A.vpk") +
                      " 的 TITLE_ID 相同（PCSE00001）：在掌机上两者会安装到同一位置"}));
    // With true the archive joins in: two VPKs and C.zip, while notes.txt stays out.
    EXPECT_EQ(packagesOf(dir / "src", true).size(), 3u);
}

TEST(CheckRun, AStopEndsTheRunWithoutCountingThePackageCut) {
    test::TempDir dir;
    // Enough packages that the run is still going at its first live wait.
    const std::string vpk = test::zipBytes(game());
    for (int i = 0; i < 150; ++i) dir.write("src/G" + std::to_string(i) + ".vpk", vpk);
    test::FakePump pump;
    pump.sleep = false;
    CheckRun run(pump);
    // The stop comes from inside the run's own wait, as a click handled there would.
    pump.onWait = [&](int) { run.stop(); };
    RecordingView view;
    CheckSummary s = run.run(packagesOf(dir / "src", false), view);
    EXPECT_TRUE(s.stopped);
    EXPECT_LT(s.checked, 150);
    // Each line shown belongs to a counted package: one cut off by the stop leaves neither a line
    // nor a count.
    EXPECT_EQ(static_cast<int>(view.lines.size()), s.checked);
}

}  // namespace
}  // namespace kestrow::check
