// The param.sfo index reader: what a consistent file yields, and the
// malformed headers and entries it must refuse without reading outside the
// bytes.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

#include "fixtures/json_file.h"
#include "fixtures/sfo_builder.h"
#include "services/psf.h"
#include "services/sfo.h"
#include "services/text_file.h"

namespace kestrow::sfo {
namespace {

// Overwrites four bytes in place, lowest byte first, as param.sfo stores its numbers. The string
// is not made longer, so at + 4 must not exceed its size.
void putU32(std::string& b, std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + i] = static_cast<char>(v >> (8 * i));
}
// The two-byte form, for the key offset of an index entry.
void putU16(std::string& b, std::size_t at, std::uint16_t v) {
    b[at] = static_cast<char>(v);
    b[at + 1] = static_cast<char>(v >> 8);
}

// The expected entries come from the fixtures' own header parser, so the reader is not checked
// against itself.
TEST(PsfIndex, ReadsEveryKeyOfAnApplicationsParamSfoAsTheHeaderDescribesIt) {
    const std::string sfo = test::appSfo("PCSE00001", "Some Game");
    PsfIndex index = readPsfIndex(sfo);
    ASSERT_TRUE(index.ok()) << index.error;
    auto expected = test::parseSfoHeader(sfo);
    ASSERT_TRUE(expected);
    // Must be an ASSERT: the loop indexes both lists by the same number.
    ASSERT_EQ(index.entries.size(), expected->size());
    for (std::size_t i = 0; i < expected->size(); ++i) {
        EXPECT_EQ(index.entries[i].key, (*expected)[i].key);
        EXPECT_EQ(index.entries[i].format, (*expected)[i].fmt);
        EXPECT_EQ(index.entries[i].data, (*expected)[i].data);
    }
    EXPECT_EQ(index.text("TITLE_ID"), "PCSE00001");
    EXPECT_EQ(index.text("TITLE"), "Some Game");
    EXPECT_EQ(index.text("NO_SUCH_KEY"), std::nullopt);
    EXPECT_EQ(index.text("ATTRIBUTE"), std::nullopt);  // a number, no text
}

// An empty value and a missing key are different answers: text() gives "" here, but nullopt for a
// key that is not in the file.
TEST(PsfIndex, AnEmptyTitleIsThereAndEmpty) {
    PsfIndex index = readPsfIndex(test::appSfo("PCSE00001", ""));
    ASSERT_TRUE(index.ok()) << index.error;
    EXPECT_EQ(index.text("TITLE"), "");
}

TEST(PsfIndex, RefusesHeadersAndEntriesThatPointOutsideTheFile) {
    // Two keys, "AB" and "TITLE", so the tests can break the second entry.
    const std::string good = test::SfoBuilder().str("AB", "x").str("TITLE", "Game", 16).build();
    ASSERT_TRUE(readPsfIndex(good).ok());
    // The header takes 20 bytes and each index entry 16, so the second entry starts at 36. Within
    // it the cases below change the key offset at +0, the length at +4, the reserved room at +8
    // and the data offset at +12.
    const std::size_t second = 20 + 16;  // the second index entry
    struct Case {
        const char* what;
        std::function<void(std::string&)> damage;
    };
    // Header numbers broken here are the key table's offset at 8, the data table's at 12 and the
    // entry count at 16. The count 0x10000000 times 16 bytes is 2^32, which is 0 in 32 bits, so a
    // size check done in 32 bits would let it through.
    const Case cases[] = {
        {"shorter than the header", [](std::string& b) { b.resize(12); }},
        {"wrong magic", [](std::string& b) { b[1] = 'X'; }},
        {"more entries than fit before the key table", [](std::string& b) { putU32(b, 16, 50); }},
        {"entry count that wraps", [](std::string& b) { putU32(b, 16, 0x10000000); }},
        {"key table after the data table", [](std::string& b) { putU32(b, 8, 0x7FFFFFF0); }},
        {"data table past the end",
         [&](std::string& b) { putU32(b, 12, static_cast<std::uint32_t>(b.size() + 1)); }},
        {"key offset past the key table", [&](std::string& b) { putU16(b, second, 0xFFF0); }},
        {"key without its NUL",
         [](std::string& b) {
             // The low two bytes of each table offset are enough, as this file is far smaller than
             // 64 KiB.
             const std::uint32_t keys =
                 static_cast<unsigned char>(b[8]) | static_cast<unsigned char>(b[9]) << 8;
             const std::uint32_t data =
                 static_cast<unsigned char>(b[12]) | static_cast<unsigned char>(b[13]) << 8;
             // Fills the whole key table, any padding included, so that no NUL is left before the
             // data table to end a key.
             for (std::uint32_t i = keys; i < data; ++i) b[i] = 'K';
         }},
        {"length past the end", [&](std::string& b) { putU32(b, second + 4, 0x7FFFFFF0); }},
        {"reserved room past the end",
         [&](std::string& b) {
             // The length is set to 1 so that it fits, which leaves the reserved room as the only
             // fault.
             putU32(b, second + 8, 0x7FFFFFF0);
             putU32(b, second + 4, 1);
         }},
        {"data offset past the end", [&](std::string& b) { putU32(b, second + 12, 0xFFFFFFF0); }},
    };
    for (const auto& c : cases) {
        std::string b = good;
        c.damage(b);
        PsfIndex index = readPsfIndex(b);
        EXPECT_FALSE(index.ok()) << c.what;
        // A refused file gives no entries at all, not even the intact first one when only the
        // second is broken.
        EXPECT_TRUE(index.entries.empty()) << c.what;
    }
}

// Real param.sfo files, each described by an independent parser: the index
// reads as it does there, long titles that overrun their room included.
TEST(PsfIndex, ReadsRealFilesAsTheirDescriptionsSay) {
    namespace sfs = std::filesystem;
    // KESTROW_REALDATA must be defined by the build as the path of the folder with the real data.
    const std::string folder = std::string(KESTROW_REALDATA) + "/sfo";
    if (!sfs::is_directory(folder)) GTEST_SKIP() << "no real data at " << folder;
    int checked = 0;
    for (const auto& dirEntry : sfs::directory_iterator(folder)) {
        const std::string path = dirEntry.path().string() + "/param.sfo";
        if (!sfs::is_regular_file(path)) continue;
        SCOPED_TRACE(dirEntry.path().filename().string());
        // Each param.sfo has its description beside it, under the same name with ".json" added.
        const test::JsonValue desc = test::readJson(path + ".json");
        ASSERT_TRUE(desc.isObject());
        const auto bytes = textfile::readBytes(path);
        ASSERT_TRUE(bytes);
        const PsfIndex index = readPsfIndex(*bytes);
        const test::JsonValue header = desc["header"];
        // The verdict itself is compared, so a file the description calls bad must be refused.
        // Such files end here and do not add to checked.
        EXPECT_EQ(index.ok(), header["header_ok"].toBool()) << index.error;
        if (!index.ok()) continue;
        const test::JsonValue entries = desc["entries"];
        ASSERT_EQ(index.entries.size(), entries.size());
        for (std::size_t i = 0; i < index.entries.size(); ++i) {
            const test::JsonValue e = entries.at(i);
            EXPECT_EQ(index.entries[i].key, test::text(e["key"]));
            // The description's numbers arrive as doubles, which hold any 32-bit value exactly, so
            // comparing for equality is sound.
            EXPECT_EQ(index.entries[i].length, e["len"].toDouble());
            EXPECT_EQ(index.entries[i].maxLength, e["max_len"].toDouble());
            EXPECT_EQ(index.entries[i].offset, e["data_offset"].toDouble());
            EXPECT_EQ(sfo::toHex(index.entries[i].data), test::text(e["value_bytes_hex"]))
                << index.entries[i].key;
        }
        ++checked;
    }
    // Without this, a folder in which no file was compared to the end would pass.
    EXPECT_GT(checked, 0);
}

}  // namespace
}  // namespace kestrow::sfo
