// The title record tool: which files it reads, in which order, what it writes
// for each, and the pick and final message around it.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <set>

#include "fixtures/fake_platform.h"
#include "fixtures/json_file.h"
#include "fixtures/run_program.h"
#include "fixtures/sfo_builder.h"
#include "fixtures/special_files.h"
#include "fixtures/temp_dir.h"
#include "platform/program_folder.h"
#include "platform/text_codec.h"
#include "services/fs.h"
#include "services/sfo.h"
#include "services/text_file.h"
#include "titles/titles.h"

namespace kestrow::titles {
namespace {

// Keeps the last folder text the tool showed; it stays empty as long as the tool shows none.
class FakeView : public TitleView {
public:
    std::string folder;
    void setFolder(const std::string& t) override { folder = t; }
};

class TitlesTest : public ::testing::Test, protected test::FakePlatform {
protected:
    // The order of these members matters: app and picked are made inside dir, and tool takes app
    // and view, so each must be declared after what it uses. The platform handed to the tool comes
    // from the base class, which is built before them all.
    test::TempDir dir;
    std::string app = test::makeProgramFolder(dir / "app");
    FakeView view;
    TitleTool tool{app, platform, view};
    std::string picked = dir.mkdir("saves");

    // The default version starts with "0", which a file needs to be recorded; a test passes
    // another version to get a file that is counted only.
    std::string sfo(const std::string& id, const std::string& title = "Game",
                    const std::string& version = "01.00") {
        test::AppSfo a;
        a.version = version;
        return test::appSfo(id, title, a);
    }
    // Read from disk on each call, so a test sees what the latest scan left.
    std::string record() { return test::readFile(app + platform::kTitleRecord); }
    std::string dedup() { return test::readFile(app + platform::kTitleRecordDeduped); }
};

// Linked save folders are read like real ones, each real folder once.
TEST_F(TitlesTest, LinkedFoldersAreReadOnce) {
#ifdef _WIN32
    GTEST_SKIP() << "needs symbolic links, which MinGW's library cannot make on Windows";
#else
    dir.write("saves/S/param.sfo", sfo("SSS000001"));
    dir.write("elsewhere/L/param.sfo", sfo("LLL000001"));
    namespace stdfs = std::filesystem;
    stdfs::create_directory_symlink(fs::toPath(dir / "elsewhere/L"),
                                    fs::toPath(dir / "saves/linked"));
    // "again" leads to S, which is also reached by its real name, and "up" below leads from S back
    // to the scanned folder, a loop. Neither may add a record.
    stdfs::create_directory_symlink(fs::toPath(dir / "saves/S"), fs::toPath(dir / "saves/again"));
    stdfs::create_directory_symlink(fs::toPath(dir / "saves"), fs::toPath(dir / "saves/S/up"));
    tool.scan(picked);
    // A set, because the order in which real and linked folders are listed is not fixed. It would
    // hide a line recorded twice; the count of 2 in the message below would not.
    std::set<std::string> lines;
    // Cuts the record at each CR LF; end + 2 steps over both characters.
    for (std::size_t pos = 0, end; (end = record().find("\r\n", pos)) != std::string::npos;
         pos = end + 2)
        lines.insert(record().substr(pos, end - pos));
    EXPECT_EQ(lines, (std::set<std::string>{"LLL000001 = Game", "SSS000001 = Game"}));
    EXPECT_EQ(dialogs.messages(), std::vector<std::string>{"2 个param.sfo记录完成"});
}

TEST_F(TitlesTest, WalksTwoLevelsDeepInnerFoldersFirst) {
    dir.write("saves/top.sfo", sfo("TOP000001"));
    dir.write("saves/S/s.sfo", sfo("SSS000001"));
    dir.write("saves/S/T/param.sfo", sfo("TTT000001"));
    dir.write("saves/S/T/sce_sys/param.sfo", sfo("DEEP00001"));  // three levels: not read
    // The answer of the folder dialog has to be set before pickAndScan asks for it.
    dialogs.setNextDirectory(picked);
    tool.pickAndScan();
    EXPECT_EQ(view.folder, picked);
    // T lies inside S and S inside the picked folder, so the deepest folder comes first and the
    // picked folder's own file last.
    EXPECT_EQ(record(), "TTT000001 = Game\r\nSSS000001 = Game\r\nTOP000001 = Game\r\n");
    // No line occurs twice here, so the copy without duplicates equals the record.
    EXPECT_EQ(dedup(), record());
    EXPECT_EQ(dialogs.messages(), std::vector<std::string>{"3 个param.sfo记录完成"});
}

TEST_F(TitlesTest, CountsEverySfoNameButRecordsOnlyApplicationParamSfos) {
    dir.write("saves/PARAM.SFO", sfo("AAAA00001"));
    dir.write("saves/x.sfo", sfo("BBBB00001", "Game", "1.00"));  // VERSION not "0…"
    // The length is given because the literal alone would end at its first zero byte and make an
    // empty file.
    dir.write("saves/nodotsfo", std::string("\0\0\0", 3));       // zeros only: no values
    dir.write("saves/empty.Sfo", "");
    dir.write("saves/data.bin", sfo("CCCC00001"));
    dir.write("saves/a.sfo.bak", sfo("DDDD00001"));
    dialogs.setNextDirectory(picked);
    tool.pickAndScan();
    EXPECT_EQ(record(), "AAAA00001 = Game\r\n");
    // The four are PARAM.SFO, x.sfo, nodotsfo and empty.Sfo: a name counts when it ends in "sfo"
    // in either case, even without a dot. data.bin and a.sfo.bak do not. Counting does not depend
    // on whether a line is recorded.
    EXPECT_EQ(dialogs.messages(), std::vector<std::string>{"4 个param.sfo记录完成"});
}

// No value can end its record line early or forge a second one: each line
// break (CR LF, a lone LF or CR) and every other control character becomes
// a space; other characters, é and 游 among them, stay.
TEST_F(TitlesTest, LineBreaksAndControlCharactersInTheTitleBecomeSpaces) {
    sfo::SfoTail tail;
    tail.second = sfo::toHex(
        "ABCD\x1B"
        "12345");
    tail.third = sfo::toHex("A\r\nB\nC\rD\n\r\n\tE\x7F\u0085\u009F\u00A0é游");
    EXPECT_EQ(recordLine(tail), "ABCD 12345 = A B C D   E   \u00A0é游");
    dir.write("saves/param.sfo", sfo("ABCD12345", "Two\r\nLines"));
    dialogs.setNextDirectory(picked);
    tool.pickAndScan();
    EXPECT_EQ(record(), "ABCD12345 = Two Lines\r\n");
}

TEST_F(TitlesTest, ScanningTwiceRecordsTwiceAndTheCopyOnce) {
    dir.write("saves/S/param.sfo", sfo("ABCD12345", "Some Game"));
    for (int i = 0; i < 2; ++i) {
        // Set again for each round, so that both picks have an answer.
        dialogs.setNextDirectory(picked);
        tool.pickAndScan();
    }
    // The record is appended to, so the second scan adds its line again, while the copy keeps one
    // of each.
    EXPECT_EQ(record(), "ABCD12345 = Some Game\r\nABCD12345 = Some Game\r\n");
    EXPECT_EQ(dedup(), "ABCD12345 = Some Game\r\n");
    EXPECT_EQ(dialogs.messages(),
              (std::vector<std::string>{"1 个param.sfo记录完成", "1 个param.sfo记录完成"}));
}

TEST_F(TitlesTest, CancelledPickShowsTheMessageAndScansNothing) {
    dir.write("saves/param.sfo", sfo("ABCD12345"));
    // nullopt stands for a dialog closed without a choice.
    dialogs.setNextDirectory(std::nullopt);
    tool.pickAndScan();
    EXPECT_EQ(dialogs.messages(), std::vector<std::string>{"您没有选择任何有效目录!"});
    EXPECT_EQ(view.folder, "");
    // Neither file may be created, not even empty, when no scan took place.
    EXPECT_FALSE(fs::exists(app + platform::kTitleRecord));
    EXPECT_FALSE(fs::exists(app + platform::kTitleRecordDeduped));
}

TEST_F(TitlesTest, ARecordThatCannotBeAppendedToEndsOnlyThatFoldersScan) {
#ifdef _WIN32
    // A folder stands where the record file would be.
    fs::makeDirs(app + platform::kTitleRecord);
#else
    // The record file is a link into a folder that does not exist.
    std::filesystem::create_symlink(fs::toPath(dir / "gone/record.txt"),
                                    fs::toPath(app + platform::kTitleRecord));
#endif
    // S holds two files so that giving up is visible. The first one listed is counted, its line
    // cannot be written, and the scan of S ends; top.sfo is then counted in the same way. That
    // makes 2 of 3, whichever of S's files is listed first.
    dir.write("saves/S/one.sfo", sfo("AAAA00001"));
    dir.write("saves/S/two.sfo", sfo("BBBB00001"));
    dir.write("saves/top.sfo", sfo("CCCC00001"));
    dialogs.setNextDirectory(picked);
    tool.pickAndScan();
    // One file of S (the first listed), then the next folder's.
    EXPECT_EQ(dialogs.messages(), std::vector<std::string>{"2 个param.sfo记录完成"});
#endif
}

// A FIFO named param.sfo would hold the scan up for good: it is neither
// opened nor counted, and the scan says that it passed it over.
TEST_F(TitlesTest, AFifoNamedParamSfoIsPassedOverAndListed) {
#ifdef _WIN32
    GTEST_SKIP() << "needs a FIFO, which Windows has not";
#else
    // An ordinary file in a sibling folder shows that the FIFO does not end the whole scan.
    dir.write("saves/T/param.sfo", sfo("TTT000001"));
    dir.mkdir("saves/S");
    const std::string fifo = dir / "saves/S/param.sfo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // Opening a FIFO to read blocks until a writer appears, so the scan runs inside endsInTime;
    // called directly, it could hang the test run where it should fail.
    EXPECT_TRUE(test::endsInTime([&] { tool.scan(picked); }, {fifo})) << "the scan opened the FIFO";
    EXPECT_EQ(record(), "TTT000001 = Game\r\n");
    // The list of files passed over is shown before the closing count, and that count leaves the
    // FIFO out.
    EXPECT_EQ(dialogs.messages(),
              (std::vector<std::string>{"1 个文件未记录\n" + fifo + ": 检查: 不是普通文件，已跳过",
                                        "1 个param.sfo记录完成"}));
    ASSERT_EQ(tool.problems().size(), 1u);
    EXPECT_EQ(tool.problems()[0].file, fifo);
#endif
}

TEST_F(TitlesTest, RealParamSfosGiveTheirTailValues) {
    const std::string realdata = std::string(KESTROW_REALDATA) + "/sfo";
    if (!fs::isDir(realdata)) GTEST_SKIP() << "no real data at " << realdata;
    // A multiset, since several real files may give the same line and each must then be recorded
    // as often; the order of folders does not matter.
    std::multiset<std::string> expected;
    int files = 0;
    for (const auto& folder : fs::listFolders(realdata)) {
        const test::JsonValue info = test::readJson(folder + "/param.sfo.json");
        if (!info.isObject()) continue;
        // Counted before the check below, because the scan also counts files that it does not
        // record.
        ++files;
        const test::JsonValue walk = info["tail_walk"];
        if (!walk["title_record_tool_would_record"].toBool()) continue;
        sfo::SfoTail tail;
        tail.second = test::text(walk["wanted_3"]["second"]["hex"]);
        tail.third = test::text(walk["wanted_3"]["third"]["hex"]);
        std::string line = recordLine(tail);
        // The record is GBK: characters GBK lacks come back as "?".
        expected.insert(platform::gbkToUtf8(platform::utf8ToGbk(line)));
    }
    // Without this, a folder with no descriptions would compare nothing with nothing and pass.
    ASSERT_GT(files, 0);
    EXPECT_EQ(recordTitles(app, realdata, nullptr), files);
    // A record that cannot be read becomes an empty list, which fails the comparison if any line
    // was expected.
    auto lines =
        textfile::readLines(app + platform::kTitleRecord).value_or(std::vector<std::string>{});
    EXPECT_EQ(std::multiset<std::string>(lines.begin(), lines.end()), expected);
}

}  // namespace
}  // namespace kestrow::titles
