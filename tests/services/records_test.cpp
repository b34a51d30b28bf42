#include <gtest/gtest.h>

#include <string>

#include "fixtures/temp_dir.h"
#include "services/fs.h"
#include "services/records.h"

namespace kestrow::records {
namespace {

TEST(Records, AppendCreatesAndAddsGbkLines) {
    test::TempDir dir;
    const std::string record = dir / "转换记录.txt";
    EXPECT_TRUE(appendRecord(record, "PCSH00001 = 中文"));
    EXPECT_TRUE(appendRecord(record, "PCSE00002 = Game"));
    // The first call created the file and the second added to it; D6 D0 CE C4 is 中文 in GBK.
    EXPECT_EQ(test::readFile(record), "PCSH00001 = \xD6\xD0\xCE\xC4\r\nPCSE00002 = Game\r\n");
}

TEST(Records, DedupKeepsFirstOccurrencesExactly) {
    struct Case {
        const char* name;
        std::string record;
        std::string copy;
    };
    // The mixed line ends read as A, B, A, C, an empty line and C, because LF followed by CR is
    // two ends. Dropping repeats leaves A, B, C and the empty line.
    const Case cases[] = {
        {"case and order", "A = x\r\nB = y\r\nA = x\r\na = x\r\n", "A = x\r\nB = y\r\na = x\r\n"},
        {"trailing space differs", "A = x\r\nA = x \r\nA = x\r\n", "A = x\r\nA = x \r\n"},
        {"single line without line end", "A = x", "A = x\r\n"},
        {"empty lines count as lines", "\r\nA = x\r\n\r\nA = x\r\n", "\r\nA = x\r\n"},
        {"GBK lines stay GBK", "P = \xD6\xD0\r\nP = \xD6\xD0\r\nP = \xCE\xC4\r\n",
         "P = \xD6\xD0\r\nP = \xCE\xC4\r\n"},
        {"CR, LF and CR LF all end a line", "A\rB\nA\r\nC\n\rC", "A\r\nB\r\nC\r\n\r\n"},
        {"bytes that are no GBK kept as they are", "X\xFF\xFF\r\nX\xFF\xFF\r\nX?\r\n",
         "X\xFF\xFF\r\nX?\r\n"},
        {"empty record", "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::TempDir dir;
        const std::string record = dir.write("rec.txt", c.record);
        const std::string copy = dir.write("copy.txt", "old content\r\n");
        DedupRecords(record, copy);
        EXPECT_EQ(test::readFile(copy), c.copy);
        EXPECT_EQ(test::readFile(record), c.record);
    }
}

TEST(Records, MissingOrUnreadableRecordEmptiesTheCopy) {
    test::TempDir dir;
    const std::string copy = dir.write("copy.txt", "stale\r\n");
    // A missing record must not leave the stale copy standing: the file stays, but empty.
    DedupRecords(dir / "missing.txt", copy);
    EXPECT_TRUE(fs::isFile(copy));
    EXPECT_EQ(test::readFile(copy), "");

    // A folder where the record should be: no lines, no crash.
    dir.write("copy.txt", "stale\r\n");
    DedupRecords(dir.mkdir("folder.txt"), copy);
    EXPECT_EQ(test::readFile(copy), "");
}

// A copy that does not fit on its disk is not written: the old copy stays
// whole under its name and no part of the new one is left beside it.
TEST(Records, AFullDiskLeavesTheOldCopyWhole) {
#ifdef _WIN32
    GTEST_SKIP() << "needs a small tmpfs mounted, which Windows has not";
#else
    test::TempDir dir;
    test::SmallDisk small(dir.mkdir("disk"), "64k");
    if (!small.mounted()) GTEST_SKIP() << "cannot mount a small tmpfs here";
    const std::string copy = dir.write("disk/copy.txt", "A = old\r\n");
    std::string record;
    for (int i = 0; i < 20000; ++i) record += "ID" + std::to_string(i) + " = t\r\n";
    DedupRecords(dir.write("rec.txt", record), copy);
    EXPECT_EQ(test::readFile(copy), "A = old\r\n");
    EXPECT_EQ(fs::listNames(dir / "disk"), std::vector<std::string>{"copy.txt"});
#endif
}

// More than 5000 lines are all handled: every line new after line 5000 is
// still written, repeats of early lines far down are still dropped.
TEST(Records, LongRecordHandledWhole) {
    test::TempDir dir;
    std::string record, expected;
    for (int i = 0; i < 12000; ++i) {
        std::string line = "ID" + std::to_string(i % 8000) + " = t";
        record += line + "\r\n";
        if (i < 8000) expected += line + "\r\n";
    }
    const std::string recordPath = dir.write("rec.txt", record);
    DedupRecords(recordPath, dir / "copy.txt");
    EXPECT_EQ(test::readFile(dir / "copy.txt"), expected);
}

}  // namespace
}  // namespace kestrow::records
