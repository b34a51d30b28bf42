// Packages made the ways damage and mischief come: names that are paths on
// another system, a second eboot.bin smuggled in, names the memory card or
// Windows cannot hold, RAR sets cut between entries, ZIPs whose entries
// overlap. The health check, the preview's look into the package and both
// engines judge each of them alike: an error fails the extraction with the
// very reason the check gives and leaves nothing; a warning is said and the
// package extracts.
#include <gtest/gtest.h>

#include "archive/entry_names.h"
#include "archive/package_peek.h"
#include "check/package_check.h"
#include "engines_fixture.h"
#include "fixtures/rar_writer.h"
#include "fixtures/sfo_builder.h"
#include "fixtures/vpk_builder.h"
#include "fixtures/zip_forge.h"
#include "platform/path_rules.h"

namespace kestrow::engines_test {
namespace {

using install::Grade;
using test::ForgeEntry;

const std::string& sfoBytes() {
    static const std::string sfo = test::appSfo("PCSE00001", "Game");
    return sfo;
}

// A sound game with one more entry.
std::string gameWith(const std::string& name, const std::string& data = "x") {
    return test::forgeZip({{"sce_sys/param.sfo", sfoBytes()},
                           {"eboot.bin", test::moduleBytes(512)},
                           {name, data}})
        .bytes;
}

std::vector<test::RarEntry> rarGame() {
    return {{"sce_sys/param.sfo", sfoBytes()},
            {"eboot.bin", test::moduleBytes(512)},
            {"data/level.dat", test::randomBytes(900, 3)}};
}

// The RAR cut where its last file's header begins: at an entry boundary.
std::string cutAtLastHeader(const std::string& rar, const std::string& lastName) {
    const std::size_t name = rar.find(lastName);
    // RAR 4 file headers carry the name 32 bytes in; RAR 5 ones have
    // variable fields: cut a few bytes into the header instead.
    return rar.substr(0, rar[7] == '\0' ? name - 32 : name - 20);
}

// The RAR without its end-of-archive block (the last bytes).
std::string withoutEndBlock(const std::string& rar, bool rar5) {
    return rar.substr(0, rar.size() - (rar5 ? 8 : 7));
}

// Two central records that point at one local header (one name twice).
std::string oneHeaderTwice() {
    const std::string big = std::string(200000, 'A');
    test::ForgedZip z = test::forgeZip({{"sce_sys/param.sfo", sfoBytes(), false},
                                        {"eboot.bin", test::moduleBytes(512), false},
                                        {"big.bin", big},
                                        {"big.bin", big}});
    test::poke32(z.bytes, z.entries[3].central + 42,
                 static_cast<std::uint32_t>(z.entries[2].local));
    return z.bytes;
}

// An entry whose packed data reaches over the next entry's local header,
// as in the bombs whose records quote each other's headers.
std::string overlappingData() {
    test::ForgedZip z = test::forgeZip({{"sce_sys/param.sfo", sfoBytes(), false},
                                        {"eboot.bin", test::moduleBytes(512), false},
                                        {"a.bin", std::string(4000, 'a'), false},
                                        {"b.bin", std::string(4000, 'b'), false}});
    const auto longer = static_cast<std::uint32_t>(z.entries[2].compressed + 60);
    for (std::uint64_t at : {z.entries[2].local + 18, z.entries[2].local + 22,
                             z.entries[2].central + 20, z.entries[2].central + 24})
        test::poke32(z.bytes, at, longer);
    return z.bytes;
}

struct Case {
    const char* what;
    const char* file;
    std::string bytes;
    std::optional<Grade> grade;  // none: sound
    const char* reason;          // a part of the reason
};

// The RAR game with a folder entry before its files, and one entry more.
std::vector<test::RarEntry> rarGameWith(const std::string& name) {
    std::vector<test::RarEntry> entries = rarGame();
    entries.insert(entries.begin(), {"data", "", true});
    entries.push_back({name, "evil"});
    return entries;
}

std::vector<Case> cases() {
    const auto rar4 = test::makeRar4(rarGame()), rar5 = test::makeRar5(rarGame());
#ifdef _WIN32
    const Grade windowsOnly = Grade::Error;
#else
    const Grade windowsOnly = Grade::Warning;
#endif
    return {
        {"absolute name", "abs.vpk", gameWith("/eboot.bin"), Grade::Error,
         "不安全的条目名：/eboot.bin（是绝对路径）"},
        {"leading backslash", "bs.vpk", gameWith("\\eboot.bin"), Grade::Error,
         "不安全的条目名：\\eboot.bin（是绝对路径）"},
        {"NUL in the name", "zero-byte.vpk", gameWith(std::string("eboot.bin\0.txt", 14)),
         Grade::Error, "不安全的条目名：eboot.bin?.txt（含有空字符"},
        {"backslash dot-dot", "up.vpk", gameWith("..\\..\\x"), Grade::Error,
         "不安全的条目名：..\\..\\x（含有反斜杠"},
        {"drive", "drive.vpk", gameWith("C:x"), Grade::Error, "不安全的条目名：C:x（带有盘符）"},
        {"drive and root", "root.vpk", gameWith("C:\\x"), Grade::Error,
         "不安全的条目名：C:\\x（带有盘符）"},
        {"UNC path", "unc.vpk", gameWith("\\\\server\\share\\x"), Grade::Error, "（是网络路径）"},
        {"dot-dot part", "dots.vpk", gameWith("sce_sys/../eboot.bin"), Grade::Error,
         "（含有“.”或“..”）"},
        {"dot part", "dot.vpk", gameWith("./eboot.bin"), Grade::Error, "（含有“.”或“..”）"},
        {"a second eboot.bin", "twice.vpk", gameWith("eboot.bin", "evil"), Grade::Error,
         "压缩包中有两个条目写到同一个文件：eboot.bin"},
        {"a second param.sfo made plain", "plain.vpk", gameWith("sce_sys//param.sfo"), Grade::Error,
         "压缩包中有两个条目写到同一个文件：sce_sys//param.sfo"},
        {"a file where a folder is", "folder.vpk", gameWith("eboot.bin/x"), Grade::Error,
         "条目既是文件又是文件夹：eboot.bin"},
        {"case only", "case.vpk", gameWith("EBOOT.BIN"), windowsOnly, "两个只有大小写不同的条目"},
        {"colon", "colon.vpk", gameWith("save:slot"), Grade::Error,
         "掌机存储卡和 Windows 都不能使用"},
        {"colon after one letter", "a-b.vpk", gameWith("a:b"), Grade::Error, "（带有盘符）"},
        {"star", "star.vpk", gameWith("data/*.bin"), Grade::Error,
         "掌机存储卡和 Windows 都不能使用"},
        {"trailing dot", "dot-end.vpk", gameWith("readme."), windowsOnly, "末尾有空格或句点"},
        {"trailing space", "space-end.vpk", gameWith("data /x"), windowsOnly, "末尾有空格或句点"},
        {"device name", "device.vpk", gameWith("CON"), windowsOnly, "（是设备名）"},
        {"device name with a suffix", "device-txt.vpk", gameWith("data/nul.txt"), windowsOnly,
         "（是设备名）"},
        {"a sound name like a device", "console.vpk", gameWith("console.txt"), std::nullopt, ""},
        {"RAR 4 cut at an entry boundary", "cut4.rar", cutAtLastHeader(rar4, "data"), Grade::Error,
         "文件不完整（可能下载或复制中断）"},
        {"RAR 5 cut inside a header", "cut5.rar", cutAtLastHeader(rar5, "data/level.dat"),
         Grade::Error, "文件不完整（可能下载或复制中断）"},
        {"RAR 4 without its end block", "end4.rar", withoutEndBlock(rar4, false), Grade::Error,
         "缺少压缩包结束标记"},
        {"RAR 5 without its end block", "end5.rar", withoutEndBlock(rar5, true), Grade::Error,
         "缺少压缩包结束标记"},
        // (7-Zip reads no RAR here: its engine refuses them by the rule
        // before it runs.)
        {"RAR 4 dot-dot", "up4.rar", test::makeRar4(rarGameWith("../x")), Grade::Error,
         "不安全的条目名：../x（含有“.”或“..”）"},
        {"RAR 5 second eboot.bin", "twice5.rar", test::makeRar5(rarGameWith("eboot.bin")),
         Grade::Error, "压缩包中有两个条目写到同一个文件：eboot.bin"},
        {"RAR 4 second param.sfo", "twice4.rar", test::makeRar4(rarGameWith("sce_sys/param.sfo")),
         Grade::Error, "压缩包中有两个条目写到同一个文件：sce_sys/param.sfo"},
        {"two records of one local header", "bomb1.vpk", oneHeaderTwice(), Grade::Error,
         "中央目录的两条记录指向同一个本地文件头"},
        {"data over the next header", "bomb2.vpk", overlappingData(), Grade::Error,
         "a.bin：数据与条目 b.bin 重叠"},
    };
}

std::string joined(const std::vector<std::string>& lines) {
    std::string s;
    for (const auto& l : lines) s += l + "\n";
    return s;
}

TEST_P(Engines, HostileEntriesAreJudgedAlikeByTheCheckThePeekAndTheEngine) {
    for (const Case& c : cases()) {
        SCOPED_TRACE(c.what);
        const std::string path = input(c.file, c.bytes);
        const check::Verdict v = check::checkPackage(path);
        const archive::PackagePeek peek = archive::peekPackage(path, fs::kindOf(path) == "VPK");
        const std::string out = tmp / (std::string("out-") + c.file);
        const Outcome extracted = tool->extractAll(path, out, {});
        if (c.grade == Grade::Error) {
            EXPECT_NE(joined(v.problems).find(c.reason), std::string::npos) << joined(v.problems);
            EXPECT_EQ(extracted, Outcome::Failed);
            EXPECT_NE(tool->lastError().find(c.reason), std::string::npos) << tool->lastError();
            EXPECT_FALSE(fs::exists(out));
            // The preview says the extraction fails, with the same reason.
            const std::string planned = peek.why.empty() ? peek.nameError : peek.why;
            EXPECT_NE(planned.find(c.reason), std::string::npos) << planned;
        } else {
            EXPECT_TRUE(v.sound()) << joined(v.problems);
            EXPECT_EQ(extracted, Outcome::Ran) << tool->lastError();
            EXPECT_TRUE(fs::isFile(out + "/eboot.bin"));
            EXPECT_EQ(peek.nameError, "");
            if (c.grade == Grade::Warning) {
                EXPECT_NE(joined(v.warnings).find(c.reason), std::string::npos)
                    << joined(v.warnings);
                ASSERT_FALSE(peek.findings.empty());
                EXPECT_EQ(peek.findings[0].grade, Grade::Warning);
                EXPECT_NE(peek.findings[0].text.find(c.reason), std::string::npos);
            } else {
                EXPECT_EQ(check::verdictLine(v), platform::displayPath(path) + ": 正常");
                EXPECT_TRUE(peek.findings.empty());
            }
        }
        EXPECT_EQ(workFiles(tmp.path()), std::vector<std::string>());
    }
}

// ZIP64 end records behind a locator that points elsewhere, and 7z archives
// with one byte of their start header flipped: 7-Zip refuses them, and so do
// the check and the in-process engine (libarchive would read past both). The
// sound forms, one behind bytes of another download among them, pass.
TEST_P(Engines, DamagedEndRecordsAndStartHeadersAreRefusedByBoth) {
    const std::vector<ForgeEntry> game{{"sce_sys/param.sfo", sfoBytes()},
                                       {"eboot.bin", test::moduleBytes(4096)}};
    const test::ForgedZip z64 = test::forgeZip(game, true);
    const std::uint64_t locator = z64.end - 20;
    auto pointing = [&](std::uint64_t at) {
        std::string s = z64.bytes;
        test::poke32(s, locator + 8, static_cast<std::uint32_t>(at));
        test::poke32(s, locator + 12, static_cast<std::uint32_t>(at >> 32));
        return s;
    };
    struct Row {
        const char* what;
        const char* file;
        std::string bytes;
        const char* reason;  // null: sound
    };
    std::vector<Row> rows = {
        {"ZIP64", "z64.vpk", z64.bytes, nullptr},
        {"ZIP64 behind other bytes", "z64-behind.vpk", std::string(1000, 'J') + z64.bytes, nullptr},
        {"locator pointing into the data", "z64-inside.vpk", pointing(100),
         "文件末尾的 ZIP64 记录损坏或位置不对"},
        {"locator pointing past the file", "z64-past.vpk", pointing(1ull << 40),
         "文件末尾的 ZIP64 记录损坏或位置不对"},
    };
    if (has7zz()) {
        for (const auto& e : game) tmp.write("tree/" + e.name, e.data);
        const std::string sevenZ = tmp / "game.7z";
        ASSERT_TRUE(test::runSevenZip({"a", "-t7z", sevenZ, tmp / "tree/*"}));
        const std::string sound = test::readFile(sevenZ);
        for (std::size_t at : {8u, 10u, 12u, 20u, 28u}) {
            std::string flipped = sound;
            flipped[at] = static_cast<char>(flipped[at] ^ 0x01);
            rows.push_back({"7z start header", "7z.vpk", flipped, "7z 文件头的校验和不符"});
        }
        rows.push_back({"7z", "7z.vpk", sound, nullptr});
    }
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        const std::string path = input(r.file, r.bytes);
        const check::Verdict v = check::checkPackage(path);
        const std::string out = tmp / "out";
        const Outcome extracted = tool->extractAll(path, out, {});
        if (!r.reason) {
            EXPECT_TRUE(v.sound()) << joined(v.problems);
            EXPECT_EQ(extracted, Outcome::Ran) << tool->lastError();
            EXPECT_TRUE(fs::isFile(out + "/eboot.bin"));
            fs::removeTree(out);
            continue;
        }
        EXPECT_NE(joined(v.problems).find(r.reason), std::string::npos) << joined(v.problems);
        EXPECT_EQ(extracted, Outcome::Failed);
        // 7-Zip says a 7z archive's fault in its own words.
        if (!sevenZip() || fs::fileName(path) != "7z.vpk") {
            EXPECT_NE(tool->lastError().find(r.reason), std::string::npos) << tool->lastError();
        }
        EXPECT_FALSE(fs::exists(out));
    }
}

// A RAR or 7z archive named .vpk converts, but the handheld's installers
// open only ZIPs: the check and the preview warn of it.
TEST(VpkFormat, ARarOr7zNamedVpkIsWarnedOf) {
    test::TempDir tmp;
    const std::string rar = tmp.write("rar.vpk", test::makeRar5(rarGame()));
    const check::Verdict v = check::checkPackage(rar);
    EXPECT_TRUE(v.sound());
    EXPECT_EQ(v.warnings, std::vector<std::string>{archive::vpkFormatWarning(rar)});
    EXPECT_NE(v.warnings[0].find("实际是 RAR 压缩包"), std::string::npos) << v.warnings[0];
    const archive::PackagePeek peek = archive::peekPackage(rar, true);
    ASSERT_EQ(peek.findings.size(), 1u);
    EXPECT_EQ(peek.findings[0].grade, Grade::Warning);
    EXPECT_NE(peek.findings[0].text.find("实际是 RAR 压缩包"), std::string::npos);
    EXPECT_NE(archive::vpkFormatWarning(
                  tmp.write("7z.vpk", std::string("7z\xBC\xAF\x27\x1C\0\4", 8))),
              "");
    // A ZIP named .vpk, and a RAR named .rar, are what they say.
    EXPECT_EQ(archive::vpkFormatWarning(tmp.write("zip.vpk", gameWith("a.txt"))), "");
    EXPECT_EQ(archive::vpkFormatWarning(tmp.write("game.rar", test::makeRar5(rarGame()))), "");
}

}  // namespace
}  // namespace kestrow::engines_test
