/*
 * Checks the walk that collects the last non-zero runs of a param.sfo from its end, without
 * following the header. Byte strings and files from appSfo or SfoBuilder feed the walk table;
 * parseSfoHeader reads builder output back, so that the table does not rest on an unchecked
 * builder. The real-data tests then compare the walk with recorded values and the builder with
 * stored files, and are skipped when their folder is absent. Values are compared as hex text
 * throughout, as SfoTail holds them.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "fixtures/json_file.h"
#include "fixtures/sfo_builder.h"
#include "fixtures/temp_dir.h"
#include "services/igb.h"
#include "services/sfo.h"
#include "services/text_file.h"

namespace kestrow::sfo {
namespace {

// Takes ints because a value such as 0xFF in a braced list of char would be a narrowing error
// where char is signed. Zero bytes are kept, while a string made from a plain literal would end at
// the first one.
std::string bytes(std::initializer_list<int> list) {
    std::string s;
    for (int b : list) s.push_back(static_cast<char>(b));
    return s;
}

// Expected values are made with the service's own toHex; its format is fixed separately by a
// literal in HexTextIsUpperCaseTwoDigitsAByte.
std::string hex(const std::string& s) { return toHex(s); }

struct WalkCase {
    const char* name;
    std::string file;
    int wanted;
    bool ok;
    // Rows that fail leave these empty, and the test then demands that the walk left its values
    // empty too, even if it had met a run before giving up. With two wanted, third stays empty.
    std::string last{}, second{}, third{}, lastFirstByte{};  // hex text
};

std::vector<WalkCase> walkCases() {
    using test::appSfo;
    const std::string app = appSfo("PCSE00001", "Some Game");
    // A run counts only if a zero byte stands before it. In 41 42 00 00 43 00 44 45 00 00 the walk
    // finds 4445 and 43, but 4142 touches the start of the file, so asking for three fails and
    // asking for two succeeds. Zeros at the end are skipped. In a sorted application file the last
    // three runs are VERSION, TITLE_ID and TITLE, unless an empty value, a further key or appended
    // bytes shift them.
    return {
        {"runs split by single and double zeros",
         bytes({0, 0x41, 0x42, 0, 0, 0x43, 0, 0x44, 0x45, 0, 0}), 3, true, "4445", "43", "4142",
         "44"},
        {"two wanted", bytes({0, 0x41, 0x42, 0, 0, 0x43, 0, 0x44, 0x45, 0, 0}), 2, true, "4445",
         "43", "", "44"},
        {"third run starts at the first byte", bytes({0x41, 0x42, 0, 0, 0x43, 0, 0x44, 0x45, 0, 0}),
         3, false},
        {"two wanted without leading zero", bytes({0x41, 0x42, 0, 0, 0x43, 0, 0x44, 0x45, 0, 0}), 2,
         true, "4445", "43", "", "44"},
        {"fewer runs than wanted", bytes({0, 0x41}), 2, false},
        {"only zeros", std::string(16, '\0'), 2, false},
        {"empty", "", 3, false},
        {"no zero byte at all", "ABC", 1, false},
        {"low bytes keep two digits", bytes({0, 0x0A, 0x01, 0, 0x05, 0}), 2, true, "05", "0A01", "",
         "05"},
        {"application", app, 3, true, hex("01.00"), hex("PCSE00001"), hex("Some Game"), "30"},
        {"application, zeros appended", app + std::string(7, '\0'), 3, true, hex("01.00"),
         hex("PCSE00001"), hex("Some Game"), "30"},
        {"application, non-zero bytes appended count as a value", app + bytes({0, 0x7F, 0}), 3,
         true, "7F", hex("01.00"), hex("PCSE00001"), "7F"},
        {"Chinese title", appSfo("PCSH00001", "中文游戏"), 3, true, hex("01.00"), hex("PCSH00001"),
         hex("中文游戏"), "30"},
        {"version 10.00", appSfo("VERS10000", "V", {.version = "10.00"}), 3, true, hex("10.00"),
         hex("VERS10000"), hex("V"), "31"},
        {"empty TITLE_ID moves the title up", appSfo("", "Full Title", {.stitle = "Short"}), 3,
         true, hex("01.00"), hex("Full Title"), hex("Short"), "30"},
        {"localized title lies between TITLE and TITLE_ID",
         appSfo("LOCL00001", "English", {.extra = {{"TITLE_00", "日本語"}}}), 3, true, hex("01.00"),
         hex("LOCL00001"), hex("日本語"), "30"},
        {"unsorted key after VERSION comes last",
         test::appSfoBuilder({.titleId = "SAVE00001", .title = "T"})
             .keepOrder()
             .u32("SAVEDATA_SIZE", 0x100000)
             .build(),
         3, true, "10", hex("01.00"), hex("SAVE00001"), "10"},
        {"file with only TITLE and TITLE_ID walks into the key table",
         test::SfoBuilder().str("TITLE", "Minimal", 8).str("TITLE_ID", "ABCD12345", 12).build(), 3,
         true, hex("ABCD12345"), hex("Minimal"), hex("TITLE_ID"), "41"},
    };
}

TEST(SfoTail, WalksRunsFromTheEnd) {
    for (const auto& c : walkCases()) {
        SCOPED_TRACE(c.name);
        SfoTail t = readSfoTailBytes(c.file, c.wanted);
        EXPECT_EQ(t.ok, c.ok);
        EXPECT_EQ(t.last, c.last);
        EXPECT_EQ(t.second, c.second);
        EXPECT_EQ(t.third, c.third);
        EXPECT_EQ(t.lastFirstByte, c.lastFirstByte);
        // The whole file as hex text, also when no values were found.
        EXPECT_EQ(t.hexText, hex(c.file));
    }
}

TEST(SfoTail, HexTextIsUpperCaseTwoDigitsAByte) {
    // 0x0a must give "0A": without the leading zero, byte borders in the hex text would be lost.
    EXPECT_EQ(toHex(bytes({0x00, 0x0a, 0xab, 0xff})), "000AABFF");
}

TEST(SfoTail, ReadsFilesAndFailsQuietlyWithoutOne) {
    test::TempDir dir;
    const std::string file = test::appSfo("PCSE00001", "Some Game");
    const std::string path = dir.write("sce_sys/param.sfo", file);
    SfoTail fromFile = ReadSfoTail(path, 3);
    // The same bytes go in once by path and once directly; both ways must give the same hex text.
    SfoTail fromBytes = readSfoTailBytes(file, 3);
    EXPECT_TRUE(fromFile.ok);
    EXPECT_EQ(fromFile.hexText, fromBytes.hexText);
    EXPECT_EQ(fromFile.third, hex("Some Game"));
    EXPECT_EQ(test::readFile(path), file);  // never changed

    SfoTail missing = ReadSfoTail(dir / "missing.sfo", 3);
    EXPECT_FALSE(missing.ok);
    // A file that cannot be read gives a result that is not ok and holds no text, not an
    // exception.
    EXPECT_EQ(missing.hexText, "");
    EXPECT_EQ(missing.last, "");

    SfoTail empty = ReadSfoTail(dir.write("empty.sfo", ""), 2);
    EXPECT_FALSE(empty.ok);
}

// The builder writes what a header-following reader reads back: sorted keys,
// the value bytes with their NUL, the reserved lengths.
TEST(SfoBuilder, AgreesWithAHeaderParse) {
    const std::string file =
        test::appSfo("PCSH00001", "中文游戏",
                     {.extra = {{"TITLE_00", "日本語"}}, .extraU32 = {{"PARENTAL_LEVEL", 3}}});
    auto entries = test::parseSfoHeader(file);
    ASSERT_TRUE(entries);
    // The count takes in the builder's default keys and the extras passed above, so a change to
    // the defaults changes it.
    ASSERT_EQ(entries->size(), 18u);
    EXPECT_TRUE(std::is_sorted(entries->begin(), entries->end(),
                               [](const auto& a, const auto& b) { return a.key < b.key; }));
    // A key that is not there gives an empty entry, so the comparison below fails with a message
    // and end() is never dereferenced.
    auto find = [&](const std::string& key) {
        auto it = std::find_if(entries->begin(), entries->end(),
                               [&](const auto& e) { return e.key == key; });
        return it == entries->end() ? test::SfoEntry{} : *it;
    };
    // The stored length includes the closing NUL, so the expected data must carry it.
    EXPECT_EQ(find("TITLE").data, std::string("中文游戏") + '\0');
    EXPECT_EQ(find("TITLE").maxLen, 128u);
    EXPECT_EQ(find("TITLE").fmt, test::kSfoUtf8);
    EXPECT_EQ(find("TITLE_00").data, std::string("日本語") + '\0');
    // Three characters of three bytes each and the NUL make 10 bytes, and the room is rounded up
    // to a multiple of four: 12. TITLE above has a fixed 128 instead.
    EXPECT_EQ(find("TITLE_00").maxLen, 12u);
    EXPECT_EQ(find("TITLE_ID").data, std::string("PCSH00001") + '\0');
    EXPECT_EQ(find("CATEGORY").data, std::string("gd") + '\0');
    // Numbers are stored with the low byte first.
    EXPECT_EQ(find("PARENTAL_LEVEL").data, bytes({3, 0, 0, 0}));
    EXPECT_EQ(find("PARENTAL_LEVEL").fmt, test::kSfoU32);
    // CATEGORY's reserved bytes end right where CONTENT_ID begins.
    EXPECT_NE(hex(file).find("676400004842"), std::string::npos);

    // B is added before A, and keepOrder must leave them so; sorting would swap the two entries
    // checked below.
    auto raw =
        test::parseSfoHeader(test::SfoBuilder().str("B", "x").u32("A", 7).keepOrder().build());
    ASSERT_TRUE(raw);
    EXPECT_EQ((*raw)[0].key, "B");
    EXPECT_EQ((*raw)[1].data, bytes({7, 0, 0, 0}));
}

// ---------------------------------------------------------------------------
// Real param.sfo files, each with a description computed by an independent
// parser (tail_walk holds the walk's values as hex text).

std::string realSfoFolder() { return std::string(KESTROW_REALDATA) + "/sfo"; }

TEST(SfoRealData, TailWalkMatchesTheRecordedValues) {
    namespace sfs = std::filesystem;
    if (!sfs::is_directory(realSfoFolder())) GTEST_SKIP() << "no real data at " << realSfoFolder();
    // Counts the files compared, so that a folder without a single param.sfo fails at the end and
    // does not pass unnoticed.
    int checked = 0;
    for (const auto& dirEntry : sfs::directory_iterator(realSfoFolder())) {
        const std::string sfoPath = dirEntry.path().string() + "/param.sfo";
        // Entries without a param.sfo inside are passed over and not counted.
        if (!sfs::is_regular_file(sfoPath)) continue;
        SCOPED_TRACE(dirEntry.path().filename().string());
        const test::JsonValue desc = test::readJson(sfoPath + ".json");
        ASSERT_TRUE(desc.isObject()) << "unreadable description";
        const auto fileBytes = textfile::readBytes(sfoPath);
        ASSERT_TRUE(fileBytes);
        // Each file is walked for three values and for two, each against its own record,
        // "wanted_3" or "wanted_2".
        for (int wanted : {3, 2}) {
            SCOPED_TRACE(wanted);
            const test::JsonValue w = desc["tail_walk"]["wanted_" + std::to_string(wanted)];
            SfoTail t = ReadSfoTail(sfoPath, wanted);
            EXPECT_EQ(t.hexText, hex(*fileBytes));
            EXPECT_EQ(t.ok, w["ok"].toBool());
            EXPECT_EQ(t.last, test::text(w["last"]["hex"]));
            EXPECT_EQ(t.second, test::text(w["second"]["hex"]));
            // With two wanted the third value must be empty, whatever the record holds.
            EXPECT_EQ(t.third, wanted == 3 ? test::text(w["third"]["hex"]) : "");
            EXPECT_EQ(t.lastFirstByte, test::text(w["lastFirstByte"]));
            // Where a value is valid UTF-8 its recorded text is exact, and
            // the decoder must give that same text.
            for (const char* field : {"last", "second", "third"}) {
                const test::JsonValue v = w[field];
                // The recorded text is turned back into hex: if that differs from the recorded
                // bytes, the text is not an exact copy and cannot judge the decoder. Values
                // recorded as null are left out as well.
                if (v.isNull() || hex(test::text(v["text"])) != test::text(v["hex"])) continue;
                EXPECT_EQ(text::iGB(test::text(v["hex"])), test::text(v["text"])) << field;
            }
        }
        ++checked;
    }
    EXPECT_GT(checked, 0);
}

// The builder's defaults are the current SDK writer's: the same keys and
// values give the same file, byte for byte.
TEST(SfoRealData, BuilderReproducesWriterOutput) {
    struct Case {
        // Name of the folder under realSfoFolder() whose param.sfo the built bytes must equal.
        const char* folder;
        std::string built;
    };
    const Case cases[] = {
        {"mksfoex-current-ascii-default", test::appSfo("ABCD12345", "Test Game")},
        {"mksfoex-current-chinese-title", test::appSfo("PCSH00001", "中文游戏测试")},
        {"mksfoex-current-localized-title-00",
         test::appSfo("LOCL00001", "English Title", {.extra = {{"TITLE_00", "日本語タイトル"}}})},
        {"mksfoex-current-cmake-typical",
         test::appSfo("VITA00001", "Vita Game",
                      {.appVer = "01.05", .extraU32 = {{"PARENTAL_LEVEL", 1}}})},
        // A CONTENT_ID given to the writer gets only the room it needs.
        {"mksfoex-current-category-gp-content-id",
         test::appSfoBuilder(
             {.titleId = "PCSE00001", .title = "Patch Test", .category = "gp", .appVer = "01.01"})
             .remove("CONTENT_ID")
             .str("CONTENT_ID", "EP0001-PCSE00001_00-0000000000000000")
             .build()},
    };
    if (!std::filesystem::is_directory(realSfoFolder())) GTEST_SKIP() << "no real data";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.folder);
        const std::string path = realSfoFolder() + "/" + c.folder + "/param.sfo";
        auto real = textfile::readBytes(path);
        if (!real) {
            // A missing file fails the test but not the loop; an ASSERT here would leave the
            // remaining cases uncompared.
            ADD_FAILURE() << "missing " << path;
            continue;
        }
        // Compared as hex text, which keeps zero and control bytes readable when the two differ.
        EXPECT_EQ(hex(c.built), hex(*real));
    }
}

}  // namespace
}  // namespace kestrow::sfo
