// RAR data checked against the CRC-32 its headers carry. libarchive compares
// none for stored RAR4 and RAR5 data, so a flipped byte there is caught by
// the header walk (archive/rar_headers.h): the in-process extraction fails
// the entry and leaves nothing, the health check names it; in one archive
// and across the volumes of a set alike.
#include <archive.h>
#include <archive_entry.h>
#include <gtest/gtest.h>
#include <zlib.h>

#include <stdexcept>

#include "archive/libarchive_reader.h"
#include "archive/rar_headers.h"
#include "archive/volumes.h"
#include "check/package_check.h"
#include "engines_fixture.h"
#include "fixtures/libarchive_samples.h"
#include "fixtures/rar_writer.h"
#include "fixtures/sfo_builder.h"
#include "fixtures/vpk_builder.h"
#include "platform/text_codec.h"

namespace kestrow::engines_test {
namespace {

using Volumes = std::vector<std::string>;

std::uint32_t crcOf(const std::string& s) {
    return static_cast<std::uint32_t>(
        crc32(0, reinterpret_cast<const Bytef*>(s.data()), static_cast<uInt>(s.size())));
}

// A game whose level data runs over all four volumes of 4000 bytes and
// whose last file lies wholly in the last volume.
std::vector<test::RarEntry> game() {
    static const std::string sfo = test::appSfo("PCSE00001", "Sound Game");
    static const std::string level = test::randomBytes(9500, 3);
    static const std::string end = test::randomBytes(700, 4);
    return {{"sce_sys/param.sfo", sfo},
            {"eboot.bin", test::moduleBytes(2000)},
            {"data", "", true},
            {"data/level.dat", level},
            {"data/end.dat", end}};
}

const std::string& dataOf(const std::string& name) {
    static const std::vector<test::RarEntry> entries = game();
    for (const auto& e : entries)
        if (e.name == name) return e.data;
    throw std::logic_error("no entry " + name);
}

Files filesOf(const std::vector<test::RarEntry>& entries) {
    Files files;
    for (const auto& e : entries)
        if (!e.folder) files.emplace_back(e.name, e.data);
    std::sort(files.begin(), files.end());
    return files;
}

struct Layout {
    const char* what;
    bool rar5;
    std::size_t volumeData;  // 0: one archive
};

const Layout kLayouts[] = {{"rar4", false, 0},
                           {"rar5", true, 0},
                           {"rar4-volumes", false, 4000},
                           {"rar5-volumes", true, 4000}};

Volumes build(const Layout& l, const std::vector<test::RarEntry>& entries) {
    if (l.volumeData == 0) return {l.rar5 ? test::makeRar5(entries) : test::makeRar4(entries)};
    return l.rar5 ? test::makeRar5Volumes(entries, l.volumeData)
                  : test::makeRar4Volumes(entries, l.volumeData);
}

// The volumes in a folder of their own, as NAME.rar or NAME.partN.rar; the
// first one's path.
std::string writeSet(const test::TempDir& tmp, const std::string& folder, const Volumes& v) {
    if (v.size() == 1) return tmp.write(folder + "/GAME.rar", v[0]);
    for (std::size_t i = 0; i < v.size(); ++i)
        tmp.write(folder + "/GAME.part" + std::to_string(i + 1) + ".rar", v[i]);
    return tmp / (folder + "/GAME.part1.rar");
}

// Flips one byte of data where the volume holds it: the data is random, so
// a 64-byte piece of it is found only where it lies. False when the volume
// holds none of it.
bool flipIn(std::string& volume, const std::string& data) {
    for (std::size_t at = 0; at + 64 <= data.size(); at += 64) {
        const std::size_t pos = volume.find(data.substr(at, 64));
        if (pos == std::string::npos) continue;
        volume[pos + 32] = static_cast<char>(volume[pos + 32] ^ 0x01);
        return true;
    }
    return false;
}

// The volume that holds the whole of data; npos when none does.
std::size_t holderOf(const Volumes& volumes, const std::string& data) {
    for (std::size_t i = 0; i < volumes.size(); ++i)
        if (volumes[i].find(data) != std::string::npos) return i;
    return std::string::npos;
}

std::string joined(const std::vector<std::string>& lines) {
    std::string s;
    for (const auto& l : lines) s += l + "\n";
    return s;
}

class RarCrc : public DefaultEngine {};

// The walk finds every file's CRC (a split file's in its last part), and
// sound archives go through: extracted byte for byte, sound to the check.
TEST_F(RarCrc, SoundArchivesPassAndExtractByteForByte) {
    const auto entries = game();
    for (const Layout& l : kLayouts) {
        SCOPED_TRACE(l.what);
        const Volumes volumes = build(l, entries);
        if (l.volumeData) {
            ASSERT_GE(volumes.size(), 3u);
        }
        const std::string first = writeSet(tmp, l.what, volumes);

        const archive::RarHeaders headers =
            archive::readRarHeaders(archive::volumeSet(first).files);
        EXPECT_TRUE(headers.rar);
        EXPECT_EQ(headers.stopped, "");
        ASSERT_EQ(headers.files.size(), entries.size());
        for (std::size_t i = 0; i < entries.size(); ++i) {
            EXPECT_EQ(headers.files[i].name, entries[i].name);
            if (!entries[i].folder) {
                EXPECT_EQ(headers.files[i].crc, crcOf(entries[i].data)) << entries[i].name;
            }
        }

        const std::string out = tmp / (std::string("out-") + l.what);
        ASSERT_EQ(tool->extractAll(first, out, {}), Outcome::Ran) << tool->lastError();
        EXPECT_EQ(digested(test::treeFiles(out)), digested(filesOf(entries)));
        const check::Verdict v = check::checkPackage(first);
        EXPECT_TRUE(v.sound()) << joined(v.problems);
    }
}

// One flipped byte in a stored entry: in one archive, in the first part of
// an entry that runs on into later volumes, in such a part in a later
// volume, in an entry that lies wholly in a later volume.
TEST_F(RarCrc, AFlippedByteFailsItsEntryAndLeavesNothing) {
    constexpr std::size_t kWhole = std::string::npos;  // the volume holding the entry whole
    struct Case {
        const char* what;
        Layout layout;
        const char* entry;
        std::size_t volume;
    };
    const Case cases[] = {
        {"rar4 stored entry", kLayouts[0], "data/level.dat", 0},
        {"rar5 stored entry", kLayouts[1], "data/level.dat", 0},
        {"rar4 first part", kLayouts[2], "data/level.dat", 0},
        {"rar5 first part", kLayouts[3], "data/level.dat", 0},
        {"rar4 part in a later volume", kLayouts[2], "data/level.dat", 1},
        {"rar5 part in a later volume", kLayouts[3], "data/level.dat", 1},
        {"rar4 entry in a later volume", kLayouts[2], "data/end.dat", kWhole},
        {"rar5 entry in a later volume", kLayouts[3], "data/end.dat", kWhole},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Volumes volumes = build(c.layout, game());
        std::size_t volume = c.volume;
        if (volume == kWhole) {
            volume = holderOf(volumes, dataOf(c.entry));
            ASSERT_TRUE(volume > 0 && volume < volumes.size());
        }
        ASSERT_TRUE(flipIn(volumes[volume], dataOf(c.entry)));
        const std::string first = writeSet(tmp, c.what, volumes);
        const std::string reason = std::string(c.entry) + "：校验和（CRC）不符，数据已损坏";

        const std::string out = tmp / (std::string(c.what) + "/out");
        EXPECT_EQ(tool->extractAll(first, out, {}), Outcome::Failed);
        EXPECT_NE(tool->lastError().find(reason), std::string::npos) << tool->lastError();
        EXPECT_FALSE(fs::exists(out));
        EXPECT_EQ(workFiles(tmp.path()), std::vector<std::string>());

        const check::Verdict v = check::checkPackage(first);
        EXPECT_EQ(v.problems, std::vector<std::string>{reason});
    }
}

// A set whose last volume, or a volume before it, ends before its end
// block (a download cut where one entry's header begins, or the block
// alone cut off) reads to libarchive as a sound set without the entries
// cut off: the check and the extraction refuse it as cut.
TEST_F(RarCrc, ASetCutBeforeAnEndBlockIsRefused) {
    struct Case {
        const char* what;
        Layout layout;
        std::size_t volume;  // the volume cut (npos: the last)
    };
    constexpr std::size_t kLast = std::string::npos;
    const Case cases[] = {
        {"rar4", kLayouts[0], kLast},
        {"rar5", kLayouts[1], kLast},
        {"rar4 last volume", kLayouts[2], kLast},
        {"rar5 last volume", kLayouts[3], kLast},
        {"rar4 first volume", kLayouts[2], 0},
        {"rar5 first volume", kLayouts[3], 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Volumes volumes = build(c.layout, game());
        std::string& cut = volumes[c.volume == kLast ? volumes.size() - 1 : c.volume];
        cut.resize(cut.size() - (c.layout.rar5 ? 8 : 7));  // the end block
        const std::string first = writeSet(tmp, std::string("cut-") + c.what, volumes);
        const std::string out = tmp / (std::string("cut-out-") + c.what);
        EXPECT_EQ(tool->extractAll(first, out, {}), Outcome::Failed);
        EXPECT_EQ(tool->lastError().rfind("文件不完整（可能下载或复制中断）", 0), 0u)
            << tool->lastError();
        EXPECT_FALSE(fs::exists(out));
        EXPECT_EQ(workFiles(tmp.path()), std::vector<std::string>());
        const check::Verdict v = check::checkPackage(first);
        ASSERT_FALSE(v.problems.empty());
        EXPECT_EQ(v.problems[0].rfind("文件不完整（可能下载或复制中断）", 0), 0u) << v.problems[0];
        // The sound set beside it passes.
        EXPECT_TRUE(archive::cutSetProblem(
                        archive::readRarHeaders(
                            archive::volumeSet(writeSet(tmp, std::string("whole-") + c.what,
                                                        build(c.layout, game())))
                                .files))
                        .empty());
    }
}

// A download cut anywhere from the last file's header to the start of its
// data: at the entry boundary, inside the header's fields, inside its name.
TEST_F(RarCrc, ACutAnywhereInTheLastHeaderIsRefused) {
    for (const Layout& l : {kLayouts[0], kLayouts[1]}) {
        SCOPED_TRACE(l.what);
        const std::string whole = build(l, game())[0];
        const std::string& level = dataOf("data/level.dat");
        const std::size_t header = whole.find(level) + level.size();
        const std::size_t data = whole.find(dataOf("data/end.dat"));
        ASSERT_LT(header, data);
        for (std::size_t at = header; at < data; ++at) {
            SCOPED_TRACE(at - header);
            const std::string path =
                tmp.write(std::string("cut-") + l.what + ".rar", whole.substr(0, at));
            const archive::RarHeaders h = archive::readRarHeaders({path});
            EXPECT_TRUE(h.cut);
            EXPECT_EQ(archive::cutSetProblem(h).rfind("文件不完整（可能下载或复制中断）：", 0), 0u);
            const check::Verdict v = check::checkPackage(path);
            ASSERT_FALSE(v.problems.empty());
            EXPECT_EQ(v.problems[0], archive::cutSetProblem(h));
            const std::string out = tmp / "cut-out";
            EXPECT_EQ(tool->extractAll(path, out, {}), Outcome::Failed);
            EXPECT_EQ(tool->lastError(), archive::cutSetProblem(h));
            EXPECT_FALSE(fs::exists(out));
        }
    }
}

// Of two entries with one name and size, each is checked against its own
// header's CRC: both sound, the check finds no CRC fault, and a flipped byte
// in the earlier one is found in it. Either way the package fails on the
// name given twice, and nothing is extracted. (Another entry lies between
// them: libarchive's RAR4 reader takes a header of the name just read for a
// part of that file.)
TEST_F(RarCrc, EntriesOfOneNameAreMatchedInOrder) {
    const std::string older = test::randomBytes(3000, 7), newer = test::randomBytes(3000, 8);
    const std::vector<test::RarEntry> entries = {{"a.dat", older},
                                                 {"b.dat", "between"},
                                                 {"a.dat", newer}};
    for (const Layout& l : {kLayouts[0], kLayouts[1]}) {
        SCOPED_TRACE(l.what);
        const std::string soundOut = tmp / (std::string("sound-out-") + l.what);
        const std::string damagedOut = tmp / (std::string("damaged-out-") + l.what);
        const std::string twice = "压缩包中有两个条目写到同一个文件：a.dat";
        Volumes volumes = build(l, entries);
        const std::string sound = writeSet(tmp, std::string("sound-") + l.what, volumes);
        EXPECT_EQ(tool->extractAll(sound, soundOut, {}), Outcome::Failed);
        EXPECT_EQ(tool->lastError(), twice);
        EXPECT_FALSE(fs::exists(soundOut));
        // (The entries hold no game: the check says that too.)
        const std::string crc = "a.dat：校验和（CRC）不符，数据已损坏";
        const std::string soundFound = joined(check::checkPackage(sound).problems);
        EXPECT_NE(soundFound.find(twice), std::string::npos) << soundFound;
        EXPECT_EQ(soundFound.find(crc), std::string::npos) << soundFound;

        ASSERT_TRUE(flipIn(volumes[0], older));
        const std::string damaged = writeSet(tmp, std::string("damaged-") + l.what, volumes);
        EXPECT_EQ(tool->extractAll(damaged, damagedOut, {}), Outcome::Failed);
        EXPECT_NE(tool->lastError().find("a.dat：校验和（CRC）不符"), std::string::npos)
            << tool->lastError();
        EXPECT_FALSE(fs::exists(damagedOut));
        const std::string damagedFound = joined(check::checkPackage(damaged).problems);
        EXPECT_EQ(damagedFound.find(crc + "\n" + twice), 0u) << damagedFound;
    }
}

// A RAR4 name in code page 936 alone, without the Unicode form (as older
// archivers on Chinese Windows write it), is matched as libarchive converts
// it: the entry is checked and named in UTF-8.
TEST_F(RarCrc, Rar4NamesInCodePage936AreChecked) {
    const std::string data = test::randomBytes(2000, 11);
    std::string rar = test::makeRar4({{platform::utf8ToGbk("存档/数据.dat"), data}});
    ASSERT_EQ(tool->extractAll(tmp.write("sound.rar", rar), tmp / "sound-out", {}), Outcome::Ran)
        << tool->lastError();
    EXPECT_EQ(digested(test::treeFiles(tmp / "sound-out")),
              digested(Files{{"存档/数据.dat", data}}));

    ASSERT_TRUE(flipIn(rar, data));
    EXPECT_EQ(tool->extractAll(tmp.write("damaged.rar", rar), tmp / "damaged-out", {}),
              Outcome::Failed);
    EXPECT_NE(tool->lastError().find("存档/数据.dat：校验和（CRC）不符"), std::string::npos)
        << tool->lastError();
}

// Archives the RAR program wrote (compressed data, Unicode names, a link, a
// name libarchive cannot convert) are walked as libarchive reads them: each
// file it reports by a name the walk knows gets its CRC, the bytes it
// gives match it, and the archives extract.
TEST_F(RarCrc, ArchivesOfTheRarProgramAreWalkedAsLibarchiveReadsThem) {
    struct Sample {
        const char* name;
        std::string bytes;
        std::vector<std::string> checked;  // the regular files given a CRC
    };
    const std::vector<Sample> samples = {
        {"unicode.rar",
         test::rar4UnicodeSample(),
         {"表だよ/新しいフォルダ/新規テキスト ドキュメント.txt",
          "表だよ/漢字長いファイル名long-filename-in-漢字.txt"}},
        {"compressed5.rar", test::rar5CompressedSample(), {"test.bin"}},
    };
    for (const Sample& s : samples) {
        SCOPED_TRACE(s.name);
        const std::string path = tmp.write(s.name, s.bytes);
        archive::RarChecksums crcs(archive::readRarHeaders({path}));
        EXPECT_TRUE(crcs.headers().rar);
        EXPECT_EQ(crcs.headers().stopped, "");
        auto a = archive::detail::openArchive({path}, nullptr, 10240);
        ASSERT_TRUE(a);
        std::vector<std::string> checked;
        struct archive_entry* e = nullptr;
        for (int r = archive_read_next_header(a.get(), &e); r == ARCHIVE_OK || r == ARCHIVE_WARN;
             r = archive_read_next_header(a.get(), &e)) {
            const auto expected = crcs.expected(e);
            archive::DataCrc crc;
            const void* buf = nullptr;
            std::size_t size = 0;
            la_int64_t offset = 0;
            while (archive_read_data_block(a.get(), &buf, &size, &offset) == ARCHIVE_OK)
                crc.add(buf, size, offset);
            if (!expected || archive_entry_filetype(e) != AE_IFREG) continue;
            checked.push_back(archive::detail::entryPath(e));
            EXPECT_FALSE(crc.contradicts(expected)) << checked.back();
        }
        EXPECT_EQ(checked, s.checked);
        const Outcome extracted = tool->extractAll(path, tmp / (std::string("out-") + s.name), {});
#ifdef _WIN32
        // One name of the sample is UTF-8 without the mark that says so: read
        // as code page 936 it holds a character Windows keeps out of names,
        // and the job says so rather than write the file under another name.
        if (std::string(s.name) == "unicode.rar") {
            EXPECT_EQ(extracted, Outcome::Failed);
            EXPECT_NE(tool->lastError().find("abcdefghijklmnopqrs"), std::string::npos);
            // (Said by the name rule, or by the system where the rule lets
            // the name pass.)
            EXPECT_NE(tool->lastError().find("不能使用这个名称"), std::string::npos)
                << tool->lastError();
            continue;
        }
#else
        // That name, read as code page 936, cannot be converted at all:
        // libarchive gives it none, and the job says so rather than pass the
        // entry over.
        if (std::string(s.name) == "unicode.rar") {
            EXPECT_EQ(extracted, Outcome::Failed);
            EXPECT_NE(tool->lastError().find("名称无法读出"), std::string::npos)
                << tool->lastError();
            continue;
        }
#endif
        EXPECT_EQ(extracted, Outcome::Ran) << tool->lastError();
    }
}

void putLe(std::string& s, std::size_t at, std::uint64_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) s[at + i] = static_cast<char>((v >> (8 * i)) & 0xFF);
}

// A RAR4 header at `at` with a field changed and its CRC made to fit.
std::string rar4WithField(std::string rar, std::size_t at, std::size_t field, std::uint64_t v,
                          int bytes) {
    putLe(rar, at + field, v, bytes);
    const std::size_t size = static_cast<unsigned char>(rar[at + 5]) |
                             static_cast<std::size_t>(static_cast<unsigned char>(rar[at + 6])) << 8;
    putLe(rar, at, crcOf(rar.substr(at + 2, size - 2)) & 0xFFFF, 2);
    return rar;
}

// A RAR5 archive whose headers after the signature are encrypted.
std::string rar5WithEncryptedHeaders(const std::string& rar) {
    std::string body("\x04\x00\x00\x00\x0F", 5);  // type 4, flags, version, flags, KDF count
    body += std::string(16, 's');                 // salt
    std::string sized(1, static_cast<char>(body.size()));
    sized += body;
    std::string crc(4, '\0');
    putLe(crc, 0, crcOf(sized), 4);
    return rar.substr(0, 8) + crc + sized + rar.substr(8);
}

std::string flipped(std::string bytes, std::size_t at) {
    bytes[at] = static_cast<char>(bytes[at] ^ 0x20);
    return bytes;
}

// Headers the walk cannot read end it with a reason, the files before them
// listed; encrypted headers are said to be encrypted. Believing a size it
// has not checked would send it past the file.
TEST(RarHeaders, TheWalkStopsAtWhatItCannotRead) {
    const std::vector<test::RarEntry> entries = {{"a.txt", "alpha"}, {"b.txt", "beta"}};
    const std::string rar4 = test::makeRar4(entries), rar5 = test::makeRar5(entries);
    const std::size_t b4 = rar4.find("b.txt") - 32;  // the second file header
    struct Case {
        const char* what;
        std::string bytes;
        std::vector<std::string> listed;
        bool encrypted = false;
    };
    const std::vector<Case> cases = {
        {"rar4 cut in a header", rar4.substr(0, rar4.find("b.txt") + 2), {"a.txt"}},
        {"rar5 cut in a header", rar5.substr(0, rar5.find("b.txt") + 2), {"a.txt"}},
        {"rar4 damaged header", flipped(rar4, rar4.find("b.txt")), {"a.txt"}},
        {"rar5 damaged header", flipped(rar5, rar5.find("b.txt")), {"a.txt"}},
        {"rar4 packed size past the end",
         rar4WithField(rar4, b4, 7, 0xFFFFFFF0u, 4),
         {"a.txt", "b.txt"}},
        {"rar4 name size past the header", rar4WithField(rar4, b4, 26, 0xFFFF, 2), {"a.txt"}},
        {"rar4 encrypted headers", rar4WithField(rar4, 7, 3, 0x0080, 2), {}, true},
        {"rar5 encrypted headers", rar5WithEncryptedHeaders(rar5), {}, true},
    };
    test::TempDir tmp;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const archive::RarHeaders h = archive::readRarHeaders({tmp.write("x.rar", c.bytes)});
        EXPECT_TRUE(h.rar);
        EXPECT_NE(h.stopped, "");
        EXPECT_EQ(h.encryptedHeaders, c.encrypted);
        std::vector<std::string> listed;
        for (const auto& f : h.files) listed.push_back(f.name);
        EXPECT_EQ(listed, c.listed);
    }
}

}  // namespace
}  // namespace kestrow::engines_test
