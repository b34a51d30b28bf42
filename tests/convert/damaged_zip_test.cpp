// Packages damaged the ways real copies are (cut downloads, flipped bits,
// records that disagree, junk around the archive) through the health check
// and both conversions: each damaged one ends with a clear reason, is not
// counted, stays in place and leaves nothing in the save root; each healthy
// form converts byte for byte.
#include <gtest/gtest.h>
#include <zlib.h>

#include "check/package_check.h"
#include "convert/conversion_harness.h"
#include "fixtures/zip_forge.h"

namespace kestrow::convert::test {
namespace {

// A PNG header as the installer wants it (8-bit palette) before n bytes of
// noise: the picture rules read only the header.
std::string palettePng(std::size_t n) {
    // The length 29 is given because the literal holds NUL bytes, at which a plain C string would
    // end. It counts the 8-byte signature, 4 bytes of chunk length, the 4 letters IHDR and 13
    // bytes of header data: 128 by 128 pixels, depth 8, colour type 3.
    std::string png("\x89PNG\r\n\x1a\n\0\0\0\x0dIHDR\0\0\0\x80\0\0\0\x80\x08\x03\0\0\0", 29);
    return png + randomBytes(n, 3);
}

// The game of every case: deflated entries, a stored picture, a large
// eboot.bin so that cuts and blocks land inside data.
std::vector<ForgeEntry> game(bool descriptors = false) {
    std::string eboot = moduleBytes(4096);
    // Grows the module past 307200 bytes. Each pass adds its first 4096 bytes and then the current
    // size as text, so the data compresses well but no two repeats are followed by the same
    // digits.
    while (eboot.size() < (300u << 10))
        eboot += eboot.substr(0, 4096) + std::to_string(eboot.size());
    // The order matters: damagedPackages() takes the picture as entry 1 and eboot.bin as entry 2.
    // Four entries is also the number its false end record count of 5 contradicts.
    return {
        {"sce_sys/param.sfo", appSfo("PCSE00000", "Some Game"), true, descriptors},
        {"sce_sys/pic0.png", palettePng(40 << 10), false, descriptors},
        {"eboot.bin", eboot, true, descriptors},
        {"sce_module/libc.suprx", moduleBytes(2048), true, descriptors},
    };
}

// path -> "size:crc" of every file below root, so that a failing comparison
// prints short lines.
std::map<std::string, std::string> digests(const std::string& root) {
    std::map<std::string, std::string> out;
    for (const auto& [path, bytes] : treeFiles(root))
        out[path] = std::to_string(bytes.size()) + ":" +
                    std::to_string(crc32(0, reinterpret_cast<const Bytef*>(bytes.data()),
                                         static_cast<uInt>(bytes.size())));
    return out;
}

// Gives the same "size:crc" form for forged entries, keyed by entry name, so a converted folder
// can be compared directly with what went into the archive.
std::map<std::string, std::string> digests(const std::vector<ForgeEntry>& entries) {
    std::map<std::string, std::string> out;
    for (const auto& e : entries)
        out[e.name] = std::to_string(e.data.size()) + ":" +
                      std::to_string(crc32(0, reinterpret_cast<const Bytef*>(e.data.data()),
                                           static_cast<uInt>(e.data.size())));
    return out;
}

// Works on its own copy and keeps the length, so later offsets stay right. The position must lie
// inside the string. At a name's first letter, 'e' (0x65) becomes 'u' (0x75), which turns
// eboot.bin into uboot.bin.
std::string flipBit(std::string s, std::uint64_t at) {
    s[at] = static_cast<char>(s[at] ^ 0x10);
    return s;
}

// Two prefixes steer the tests: a name beginning with "cut" has its reason checked under 7-Zip as
// well, and a reason beginning with "eboot.bin" adds the check that the file is not also called
// missing.
struct Damaged {
    std::string name;
    std::string bytes;
    std::string reason;  // in what check and the default engine say
};

// The table of damage, each made from one forged game.
std::vector<Damaged> damagedPackages() {
    const ForgedZip z = forgeZip(game());
    const std::string& b = z.bytes;
    const auto& eboot = z.entries[2];
    const auto& pic = z.entries[1];
    auto cut = [&](std::uint64_t n) { return b.substr(0, n); };
    auto edit = [&](std::uint64_t at, std::uint32_t value, bool wide = true) {
        std::string s = b;
        if (wide)
            poke32(s, at, value);
        else
            poke16(s, at, static_cast<std::uint16_t>(value));
        return s;
    };
    auto zero = [&](std::uint64_t at) {
        std::string s = b;
        for (std::uint64_t i = at; i < at + 4096 && i < s.size(); ++i) s[i] = '\0';
        return s;
    };
    const std::string cutFile = "文件不完整（可能下载或复制中断）";
    // The end record's entry counts: on this disk (+8) and in all (+10).
    std::string bothCounts = edit(z.end + 8, 5, false);
    poke16(bothCounts, z.end + 10, 5);
    // A comment the download cut: its length says more than the file holds.
    std::string cutComment = b;
    poke16(cutComment, z.end + 20, 100);
    cutComment += std::string(65, 'c');
    // The data descriptor of a game written with descriptors, its CRC wrong.
    const ForgedZip d = forgeZip(game(true));
    std::string descriptor = d.bytes;
    poke32(descriptor, d.entries[2].data + d.entries[2].compressed + 4, 0x12345678);
    return {
        {"end record count in both fields", bothCounts,
         "文件末尾记录的条目数（5）与中央目录（4）不符"},
        {"end record count on this disk", edit(z.end + 8, 5, false), "文件末尾记录自相矛盾"},
        {"comment cut by a download", cutComment, cutFile + "：文件末尾记录不完整"},
        {"data descriptor", descriptor, "eboot.bin：数据描述符与中央目录不符"},
        {"a part of a split ZIP", edit(z.end + 4, 1, false), "这是分卷 ZIP 压缩包的一部分，不支持"},
        {"cut at 5%", cut(b.size() / 20), cutFile},
        {"cut at 50%", cut(b.size() / 2), cutFile},
        {"cut before the directory", cut(z.cdOffset), cutFile},
        {"cut inside the directory", cut(z.cdOffset + z.cdSize / 2), cutFile},
        {"cut inside the end record", cut(z.end + 10), cutFile},
        {"cut by its last byte", cut(b.size() - 1), cutFile},
        {"flipped bit in deflated data", flipBit(b, eboot.data + eboot.compressed / 2),
         "eboot.bin"},
        {"flipped bit in stored data", flipBit(b, pic.data + pic.compressed / 2),
         "sce_sys/pic0.png：校验和（CRC）不符"},
        {"local header signature", edit(eboot.local, 0x04024b50), "eboot.bin：本地文件头损坏"},
        {"local header name", flipBit(b, eboot.local + 30), "eboot.bin：本地文件头中的文件名"},
        {"local header method", edit(eboot.local + 8, 0, false),
         "eboot.bin：本地文件头中的压缩方法"},
        {"local header size",
         edit(eboot.local + 18, static_cast<std::uint32_t>(eboot.compressed - 1)),
         "eboot.bin：本地文件头中的大小"},
        {"local header CRC", edit(eboot.local + 14, 0x12345678), "eboot.bin：本地文件头中的 CRC"},
        {"directory CRC", edit(eboot.central + 16, 0x12345678), "eboot.bin：本地文件头中的 CRC"},
        {"directory size", edit(eboot.central + 24, 1000), "eboot.bin：本地文件头中的大小"},
        {"directory name", flipBit(b, eboot.central + 46), "本地文件头中的文件名"},
        {"directory offset past its header",
         edit(eboot.central + 42, static_cast<std::uint32_t>(eboot.local + 4)),
         "eboot.bin：数据与条目 sce_module/libc.suprx 重叠"},
        {"end record count", edit(z.end + 10, 5, false), "条目数"},
        {"end record offset", edit(z.end + 16, static_cast<std::uint32_t>(z.cdOffset - 7)),
         "中央目录位置不对"},
        {"zeroed block at the start", zero(0), "本地文件头"},
        {"zeroed block in the middle", zero(pic.data + 8192), "sce_sys/pic0.png"},
        {"zeroed block at the end", zero(b.size() - 4096), "找不到文件末尾记录"},
        {"100 KiB after the end record", b + std::string(100 << 10, 'j'),
         "掌机上的安装程序无法打开"},
        {"encrypted entries",
         makeZip({{"eboot.bin", "SCE"}, {"sce_sys/param.sfo", appSfo("PCSE00000", "G")}},
                 {.cipher = ZipCipher::ZipCrypto, .password = "pw"}),
         "已加密，不支持"},
        {"an HTML page", "<!DOCTYPE html><html><body>404</body></html>", "网页"},
        {"empty ZIP", forgeZip({}).bytes, "压缩包中没有文件"},
    };
}

// The newline after each item keeps a searched phrase from matching across the end of one problem
// and the start of the next.
std::string joined(const std::vector<std::string>& items) {
    std::string s;
    for (const auto& i : items) s += i + "\n";
    return s;
}

TEST(DamagedZip, TheHealthCheckNamesEachDamage) {
    TempDir dir;
    for (const auto& c : damagedPackages()) {
        const std::string path = dir.write("GAME.vpk", c.bytes);
        const check::Verdict v = check::checkPackage(path);
        // Being unsound is not enough: the expected reason must also stand in one of the problems,
        // so a package refused for some other cause fails the test.
        EXPECT_FALSE(v.sound()) << c.name;
        EXPECT_NE(joined(v.problems).find(c.reason), std::string::npos)
            << c.name << ": expected " << c.reason << ", got:\n"
            << joined(v.problems);
        // A damaged entry is not also said to be missing.
        if (c.reason.rfind("eboot.bin", 0) == 0) {
            EXPECT_EQ(joined(v.problems).find("缺少 eboot.bin"), std::string::npos) << c.name;
        }
        // Every problem, not just the expected one, has to fit on one line and name a cause; 未知错误
        // is the text for an unknown error.
        for (const auto& p : v.problems) {
            EXPECT_EQ(p.find('\n'), std::string::npos) << c.name << ": " << p;
            EXPECT_EQ(p.find("未知错误"), std::string::npos) << c.name << ": " << p;
        }
    }
}

// Junk around a sound archive: it is read by its central directory, as
// 7-Zip and unzip read it, and the health check warns.
struct Wrapped {
    std::string name;
    std::string bytes;
    // Part of the single warning the check must give, including the exact number of junk bytes
    // where one is stated.
    std::string warning;
};

std::vector<Wrapped> wrappedPackages() {
    const std::string b = forgeZip(game()).bytes;
    const std::string other = forgeZip({{"eboot.bin", "OTHER GAME"}}).bytes;
    // The status line is 17 bytes with its line break, so 83 more make the 100 in the warning; 100
    // << 10 is the 102400 of the next row. In the joined file the directory at the end belongs to
    // the second archive, so "OTHER GAME" must not be what is read.
    return {
        {"100 bytes before", "HTTP/1.1 200 OK\r\n" + std::string(83, 'h') + b,
         "压缩包前有 100 字节"},
        {"100 KiB before", std::string(100 << 10, 'h') + b, "压缩包前有 102400 字节"},
        {"100 bytes after", b + std::string(100, 'j'), "文件末尾记录后有 100 字节"},
        {"two archives concatenated", other + b, "文件前面连着另一个压缩包"},
    };
}

TEST(DamagedZip, JunkAroundASoundArchiveIsReadAndWarnedOf) {
    TempDir dir;
    for (const auto& c : wrappedPackages()) {
        const check::Verdict v = check::checkPackage(dir.write("GAME.vpk", c.bytes));
        EXPECT_TRUE(v.sound()) << c.name << ":\n" << joined(v.problems);
        // Asserted rather than expected, because the next check indexes the first warning.
        ASSERT_EQ(v.warnings.size(), 1u) << c.name;
        EXPECT_NE(v.warnings[0].find(c.warning), std::string::npos)
            << c.name << ": " << v.warnings[0];
    }
}

class DamagedZipConversion : public ::testing::TestWithParam<Engine> {
protected:
    ConversionHarness h;
    void SetUp() override {
        // Skipping in SetUp also keeps the test body from running, so no test works with a harness
        // that failed to start.
        if (!h.setUp(GetParam())) GTEST_SKIP() << "7zz is not installed";
        // With moving switched on, a damaged package still found at its old path shows that
        // failure kept it there, not that moving was off.
        h.view.opt.moveOut = true;
        h.view.opt.background = true;
    }
    bool sevenZip() const { return GetParam() == Engine::SevenZip; }
};

TEST_P(DamagedZipConversion, ADamagedPackageIsListedNotCountedAndLeavesNothing) {
    for (const auto& c : damagedPackages()) {
        h.reset();
        // An earlier conversion's game folder keeps its content, unmixed.
        h.dir.write("save/GAME/GAME/old.txt", "earlier");
        const std::string vpk = h.dir.write("src/GAME.vpk", c.bytes);
        h.convert();
        EXPECT_EQ(h.finalMessage(), "0 个vpk处理完成") << c.name;
        // Stops here when nothing was listed, since the checks below read the first problem.
        ASSERT_FALSE(h.view.problems.empty()) << c.name;
        EXPECT_EQ(h.view.problems[0].file, vpk) << c.name;
        // The in-process engine must give the table's reason for every row. For 7-Zip the wording
        // is checked only for the cut files; its other rows need just some one-line reason.
        if (!sevenZip() || c.name.rfind("cut", 0) == 0) {
            EXPECT_NE(h.view.problems[0].reason.find(c.reason), std::string::npos)
                << c.name << ": " << h.view.problems[0].reason;
        }
        EXPECT_EQ(h.view.problems[0].reason.find('\n'), std::string::npos) << c.name;
        EXPECT_TRUE(fs::isFile(vpk)) << c.name;
        EXPECT_EQ(readFile(vpk).size(), c.bytes.size()) << c.name;
        // The whole save tree must be the folder made above, with old.txt still at the 7 bytes of
        // "earlier". A partly extracted file or a leftover work folder would add a line and fail.
        EXPECT_EQ(h.saveTree(),
                  (std::vector<std::string>{"GAME/", "GAME/GAME/", "GAME/GAME/old.txt 7"}))
            << c.name;
    }
}

// 7-Zip would read the first of two joined archives: that engine refuses them.
TEST_P(DamagedZipConversion, JunkAroundASoundArchiveConvertsTheArchiveOfTheDirectory) {
    for (const auto& c : wrappedPackages()) {
        h.reset();
        h.dir.write("src/GAME.vpk", c.bytes);
        h.convert();
        // The refusal has to leave the save root empty, so not even the first archive's eboot.bin
        // may have been extracted. The loop then goes on, as the success checks below do not
        // apply.
        if (sevenZip() && c.name == "two archives concatenated") {
            EXPECT_EQ(h.finalMessage(), "0 个vpk处理完成");
            ASSERT_EQ(h.view.problems.size(), 1u);
            EXPECT_NE(h.view.problems[0].reason.find("连着另一个压缩包"), std::string::npos);
            EXPECT_EQ(h.saveTree(), std::vector<std::string>{});
            continue;
        }
        EXPECT_EQ(h.finalMessage(), "1 个vpk处理完成") << c.name;
        // The streamed message is evaluated only when the expectation fails, so problems[0] is not
        // touched while the list is empty.
        EXPECT_TRUE(h.view.problems.empty()) << c.name << ": " << h.view.problems[0].reason;
        // game() is built afresh here and in wrappedPackages(), so it has to return the same bytes
        // on each call. For the joined archives this also proves that the second one was
        // converted.
        EXPECT_EQ(digests(h.save + "/GAME/GAME"), digests(game())) << c.name;
    }
}

// An archive with the longest comment an end record holds (65,535 bytes):
// its end record lies at the farthest place readers look for it.
std::string longestComment(const std::vector<ForgeEntry>& entries) {
    ForgedZip z = forgeZip(entries);
    poke16(z.bytes, z.end + 20, 0xFFFF);
    return z.bytes + std::string(0xFFFF, 'c');
}

// Entries whose local headers carry extra fields the directory has not
// (padding that aligns the data, 300 bytes), read past where the directory's
// own fields end.
std::string padded(std::vector<ForgeEntry> entries, bool zip64) {
    std::string padding(300, '\0');
    poke16(padding, 0, 0xD935);
    poke16(padding, 2, 296);
    for (auto& e : entries) e.localExtra = padding;
    return forgeZip(entries, zip64).bytes;
}

// Healthy forms convert byte for byte and check as sound.
TEST_P(DamagedZipConversion, HealthyFormsConvertWhole) {
    struct Form {
        std::string name;
        std::string bytes;
    };
    const auto entries = game();
    std::vector<Form> forms = {
        {"deflated and stored", forgeZip(entries).bytes},
        {"data descriptors", forgeZip(game(true)).bytes},
        {"ZIP64 records", forgeZip(entries, true).bytes},
        {"ZIP64 with descriptors", forgeZip(game(true), true).bytes},
        {"the longest archive comment", longestComment(entries)},
        {"local headers padded beyond the directory's fields", padded(entries, false)},
        {"the same with ZIP64 records", padded(entries, true)},
    };
    if (has7zz()) {
        const std::string tree = h.dir / "tree";
        for (const auto& e : entries) h.dir.write("tree/" + e.name, e.data);
        for (const auto& [name, switches] : std::vector<std::pair<std::string, std::string>>{
                 {"7zz -mx9", "-mx9"}, {"Deflate64", "-mm=Deflate64"}, {"BZip2", "-mm=BZip2"}}) {
            const std::string out = h.dir / (name + ".zip");
            ASSERT_TRUE(test::runSevenZip({"a", "-tzip", switches, out, tree + "/*"})) << name;
            forms.push_back({name, readFile(out)});
        }
    }
    for (const auto& f : forms) {
        h.reset();
        const std::string vpk = h.dir.write("src/GAME.vpk", f.bytes);
        const check::Verdict v = check::checkPackage(vpk);
        EXPECT_TRUE(v.sound() && v.warnings.empty()) << f.name << ":\n" << joined(v.problems);
        h.convert();
        EXPECT_EQ(h.finalMessage(), "1 个vpk处理完成") << f.name;
        EXPECT_TRUE(h.view.problems.empty()) << f.name << ": " << h.view.problems[0].reason;
        EXPECT_EQ(digests(h.save + "/GAME/GAME"), digests(entries)) << f.name;
    }
}

// Runs each of the three conversion tests once per engine in kEngines.
INSTANTIATE_TEST_SUITE_P(Engines, DamagedZipConversion, ::testing::ValuesIn(test::kEngines),
                         test::engineTestName);

}  // namespace
}  // namespace kestrow::convert::test
