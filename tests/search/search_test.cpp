// The game table search, the table update's checks and the link click.
#include <gtest/gtest.h>

#include <memory>

#include "archive/engines.h"
#include "fixtures/engines.h"
#include "fixtures/fake_platform.h"
#include "fixtures/run_program.h"
#include "fixtures/table_builder.h"
#include "fixtures/temp_dir.h"
#include "platform/program_folder.h"
#include "platform/system_process.h"
#include "search/search.h"
#include "services/fs.h"
#include "services/settings.h"
#include "services/text_file.h"
#include "services/tool_runner.h"

namespace kestrow::search {
namespace {

// The searches below depend on details of these lines. The second line names PCSE00001 in its
// description, so it also answers a search for another game's ID. The fifth holds lower-case
// "pcse" in nothing but its link, and the third is empty so that listings can be seen to leave it
// out. Other tests pick lines by index, so a new line belongs at the end.
const std::vector<std::string> kTable = {
    "PCSE00001=星河旅人=介绍=在星海间穿梭。=下载地址=链接：https://example.com/a 密码：xh7q",
    "PCSB00002=Lantern Harbor=介绍=雨夜港口，联动 PCSE00001。",
    "",
    "PCSG00003=铁匠物语",
    "PCSH00004=Paper Racer=介绍=竞速=下载地址=链接：https://example.com/pcse",
    "pcse00005=小写的ID",
};

// A block opens and closes with CR LF, so the expected result of a search with several matches is
// just these strings joined in table order, with a blank line showing between two games.
const char* const kBlock1 =
    "\r\n游戏ID：PCSE00001\r\n游戏名称：星河旅人\r\n简介：在星海间穿梭。\r\n"
    "链接：https://example.com/a 密码：xh7q\r\n";
// The table line has no download part, so the block stops after the description instead of showing
// an empty link line.
const char* const kBlock2 =
    "\r\n游戏ID：PCSB00002\r\n游戏名称：Lantern Harbor\r\n简介：雨夜港口，联动 PCSE00001。\r\n";
const char* const kBlock3 = "\r\n游戏ID：PCSG00003\r\n游戏名称：铁匠物语\r\n";
const char* const kBlock4 =
    "\r\n游戏ID：PCSH00004\r\n游戏名称：Paper "
    "Racer\r\n简介：竞速\r\n链接：https://example.com/pcse\r\n";
const char* const kBlock5 = "\r\n游戏ID：pcse00005\r\n游戏名称：小写的ID\r\n";

// Checks the layout of one line on its own, so that a failure here is told apart from one in the
// matching below.
TEST(GameTableTest, EachLineFormGivesItsBlock) {
    struct Case {
        std::string line, block;
    };
    // A part that is missing and a part that is empty differ. "NOEQUALS" still gets its name line,
    // with nothing after the label. "ID=N=介绍==下载地址=" has both marks with nothing behind them,
    // which gives a bare description label and then an empty line for the download part.
    const Case cases[] = {
        {kTable[0], kBlock1},
        {kTable[1], kBlock2},
        {kTable[3], kBlock3},
        {"NOEQUALS", "\r\n游戏ID：NOEQUALS\r\n游戏名称：\r\n"},
        // A download part without a description is not shown.
        {"ID=NAME=下载地址=链接：x", "\r\n游戏ID：ID\r\n游戏名称：NAME\r\n"},
        // A second mark ends the field it starts.
        {"ID=N=介绍=A=介绍=B=下载地址=D1=下载地址=D2",
         "\r\n游戏ID：ID\r\n游戏名称：N\r\n简介：A\r\nD1\r\n"},
        {"ID=N=介绍==下载地址=", "\r\n游戏ID：ID\r\n游戏名称：N\r\n简介：\r\n\r\n"},
    };
    for (const auto& c : cases) EXPECT_EQ(entryBlock(c.line), c.block) << c.line;
}

// The match covers the whole raw line, not just ID and name: "PCSE" finds the first line by its ID
// and the second by its description, "pcse" finds the fifth by its link and the last by its ID,
// and "xh7q" is found in a download code.
TEST(GameTableTest, MatchesCaseSensitivelyAnywhereInTableOrder) {
    EXPECT_EQ(matchLines(kTable, "PCSE"), std::string(kBlock1) + kBlock2);
    EXPECT_EQ(matchLines(kTable, "pcse"), std::string(kBlock4) + kBlock5);
    EXPECT_EQ(matchLines(kTable, "铁匠"), kBlock3);
    EXPECT_EQ(matchLines(kTable, "xh7q"), kBlock1);
    EXPECT_EQ(matchLines(kTable, "nothing"), "");
    // An empty search lists every line but the empty one.
    EXPECT_EQ(matchLines(kTable, ""), std::string(kBlock1) + kBlock2 + kBlock3 + kBlock4 + kBlock5);
}

class RecordingView : public SearchView {
public:
    std::string text;
    // Starts out non-empty so that a search without matches must really set an empty result. If
    // searchTable returned without calling setResults, the tests that expect "" would see this
    // text and fail.
    std::string results = "old results";
    std::string searchText() override { return text; }
    void setResults(const std::string& t) override { results = t; }
};

// A program folder with bin/Ver6.ini and an archive engine for it: the 7-Zip
// command line (bin holds the system's 7-Zip as 7zz) or libarchive.
struct Folder : test::FakePlatform {
    test::TempDir dir;
    std::string app;
    // The launcher, pump and windows come from the base class, which is constructed before this
    // member, so they already exist when the runner receives them.
    runner::ToolRunner runner{launcher, pump, windows};
    std::unique_ptr<archive::ArchiveTool> tool;

    // Both settings start empty, and an empty password means that the default table password is
    // tried. 7-Zip must be installed before makeArchiveTool runs, because the folder is what tells
    // that call which engine to use; it is given no other hint of the choice.
    explicit Folder(test::Engine engine) {
        app = dir.mkdir("app");
        dir.mkdir("app/bin");
        textfile::writeText(app + platform::kSearchSettings, "password=\r\nurl=\r\n");
        if (engine == test::Engine::SevenZip) test::installSevenZip(app);
        tool = archive::makeArchiveTool(app, runner);
    }
    std::string table() const { return app + platform::kGameTable; }
    bool tableTextLeft() const { return fs::exists(app + platform::kGameTableText); }
    // Makes a new view for each call, so a result can't be carried over from an earlier search in
    // the same test.
    std::string search(const std::string& text) {
        RecordingView view;
        view.text = text;
        searchTable(app, *tool, view);
        return view.results;
    }
};

struct EngineCase {
    const char* name;
    test::Engine engine;
    // Kept apart from the engine so that each engine also has to read archives made by the other
    // one's writer.
    bool sevenZipTable;  // the table written by 7zz instead of libarchive
};

class SearchEngineTest : public ::testing::TestWithParam<EngineCase> {
protected:
    // 7-Zip is needed either to read the table or to write it, so the libarchive engine on a 7zz
    // table is skipped too where 7zz is missing. A skip in SetUp keeps the test body from running.
    void SetUp() override {
        if ((GetParam().engine == test::Engine::SevenZip || GetParam().sevenZipTable) &&
            !test::has7zz())
            GTEST_SKIP() << "no 7-Zip on this system";
    }
    bool writeTable(const std::string& zip, const std::string& password) {
        test::ZipEntries entries{{"xzb.txt", test::tableText(kTable)}};
        return GetParam().sevenZipTable ? test::writeZipWith7z(zip, entries, password)
                                        : test::writeZip(zip, entries, password);
    }
};

// Searches twice on the same folder: the second search works only if the first removed just the
// extracted text and left the archive in place.
TEST_P(SearchEngineTest, FindsMatchesAndRemovesTheTableText) {
    Folder f(GetParam().engine);
    ASSERT_STREQ(f.tool->name(), test::engineName(GetParam().engine));
    ASSERT_TRUE(writeTable(f.table(), kDefaultTablePassword));
    EXPECT_EQ(f.search("pcse"), std::string(kBlock4) + kBlock5);
    EXPECT_FALSE(f.tableTextLeft());
    EXPECT_EQ(f.search(""), std::string(kBlock1) + kBlock2 + kBlock3 + kBlock4 + kBlock5);
    EXPECT_FALSE(f.tableTextLeft());
    EXPECT_TRUE(fs::isFile(f.table()));
}

TEST_P(SearchEngineTest, PasswordComesFromTheSettingsFile) {
    Folder f(GetParam().engine);
    ASSERT_TRUE(writeTable(f.table(), "s3cret-pw"));
    EXPECT_EQ(f.search("铁匠"), "");  // the default password does not open it
    // The tool and the folder stay the same between the two searches, so the second one succeeds
    // only if the password is read again from the file at search time.
    settings::writeSetting(f.app + platform::kSearchSettings, "password", "s3cret-pw");
    EXPECT_EQ(f.search("铁匠"), kBlock3);
    EXPECT_FALSE(f.tableTextLeft());
}

// An empty search would list the whole table if the planted text were read, so an empty result
// proves that it wasn't. The first half has no archive, the second has one that doesn't open; in
// both the planted text must also be gone afterwards.
TEST_P(SearchEngineTest, WrongPasswordOrMissingTableFindsNothing) {
    Folder f(GetParam().engine);
    // A table text left behind by an interrupted search is not read instead.
    textfile::writeBytes(f.app + platform::kGameTableText, test::tableText(kTable));
    EXPECT_EQ(f.search(""), "");
    EXPECT_FALSE(f.tableTextLeft());

    ASSERT_TRUE(writeTable(f.table(), "another-password"));
    textfile::writeBytes(f.app + platform::kGameTableText, test::tableText(kTable));
    EXPECT_EQ(f.search(""), "");
    EXPECT_FALSE(f.tableTextLeft());
}

// Two engines times two table writers. The last argument turns the case name into the test's
// suffix, which GoogleTest allows to hold just letters, digits and underscores, so names here
// can't have spaces or hyphens.
INSTANTIATE_TEST_SUITE_P(
    Engines, SearchEngineTest,
    ::testing::Values(EngineCase{"libarchive", test::Engine::Libarchive, false},
                      EngineCase{"libarchiveOn7zTable", test::Engine::Libarchive, true},
                      EngineCase{"sevenZip", test::Engine::SevenZip, false},
                      EngineCase{"sevenZipOn7zTable", test::Engine::SevenZip, true}),
    [](const auto& p) { return std::string(p.param.name); });

// Serves a prepared file, or fails, and records what it was asked.
class FileDownloader : public platform::Downloader {
public:
    std::string source;  // "" fails the download
    std::string url, file;
    int timeout = 0, calls = 0;
    std::uint64_t maxBytes = 0;
    // Notes the request before deciding the outcome, so the arguments can be checked after a
    // failed download as well. An empty source returns false without touching the target file.
    bool download(const std::string& u, const std::string& f, int t, std::uint64_t m) override {
        ++calls;
        url = u, file = f, timeout = t, maxBytes = m;
        return !source.empty() && fs::copyFile(source, f);
    }
};

// Each case starts from a working old table and a planted leftover download. Whatever the outcome,
// the leftover must be gone, and the table must be either the new archive or the old one byte for
// byte.
TEST(TableUpdateTest, OnlyATableArchiveReplacesTheOldTable) {
    test::TempDir scratch;
    const std::string goodText = test::tableText({"NEW00001=新表"});
    struct Case {
        const char* name;
        std::string url;
        test::ZipEntries entries;  // empty: the download fails
        std::string password;
        bool notAZip = false;
        bool replaced = false;
    };
    // Two of the cases replace the table: the good one, and the one with a further file beside
    // xzb.txt. The entry must stand at the top level, as "d/xzb.txt" is refused, and it must open
    // with the password in force and hold some text.
    const Case cases[] = {
        {"download fails", "http://127.0.0.1:1/xzb.zip", {}, kDefaultTablePassword},
        {"no address", "", {{"xzb.txt", goodText}}, kDefaultTablePassword},
        {"not a zip", "http://h/x", {{"xzb.txt", goodText}}, kDefaultTablePassword, true},
        {"no table text", "http://h/x", {{"other.txt", goodText}}, kDefaultTablePassword},
        {"table in a folder", "http://h/x", {{"d/xzb.txt", goodText}}, kDefaultTablePassword},
        {"other files beside it",
         "http://h/x",
         {{"xzb.txt", goodText}, {"7zz", "#!/bin/sh\n"}},
         kDefaultTablePassword,
         false,
         true},
        {"wrong password", "http://h/x", {{"xzb.txt", goodText}}, "other"},
        {"empty table text", "http://h/x", {{"xzb.txt", ""}}, kDefaultTablePassword},
        {"good", "http://h/x", {{"xzb.txt", goodText}}, kDefaultTablePassword, false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Folder f(test::Engine::Libarchive);
        ASSERT_TRUE(test::writeZip(f.table(), {{"xzb.txt", test::tableText(kTable)}},
                                   kDefaultTablePassword));
        // Taken before the update as raw bytes, since comparing search results could miss a table
        // that was rewritten with the same content.
        const std::string before = test::readFile(f.table());
        settings::writeSetting(f.app + platform::kSearchSettings, "url", c.url);
        textfile::writeBytes(f.app + platform::kGameTableDownload, "left from before");

        FileDownloader d;
        if (!c.entries.empty()) {
            d.source = scratch / "download.zip";
            if (c.notAZip)
                textfile::writeBytes(d.source, "<html>not a zip</html>");
            else
                ASSERT_TRUE(test::writeZip(d.source, c.entries, c.password));
        }
        // An arbitrary timeout, unlike the default, shows below that the caller's value reaches
        // the downloader unchanged.
        bool ok = updateTable(f.app, d, *f.tool, 1234);
        EXPECT_EQ(ok, c.replaced);
        EXPECT_FALSE(fs::exists(f.app + platform::kGameTableDownload));
        if (!c.url.empty()) {
            EXPECT_EQ(d.url, c.url);
            EXPECT_EQ(d.file, f.app + platform::kGameTableDownload);
            EXPECT_EQ(d.timeout, 1234);
        } else {
            // Without an address the downloader must not be called at all, yet the leftover file
            // checked above still has to be removed.
            EXPECT_EQ(d.calls, 0);
        }
        if (c.replaced) {
            EXPECT_EQ(test::readFile(f.table()), test::readFile(d.source));
            // Searching for the new game shows that the replaced table also opens and reads,
            // beyond being an equal copy.
            EXPECT_EQ(f.search("NEW"), "\r\n游戏ID：NEW00001\r\n游戏名称：新表\r\n");
        } else {
            EXPECT_EQ(test::readFile(f.table()), before);
        }
    }
}

// Here no old table exists, so the update can't depend on having one to replace. The timeout is
// left out to check the default, together with the size limit handed to the downloader.
TEST(TableUpdateTest, AFirstTableIsPutInPlace) {
    test::TempDir scratch;
    Folder f(test::Engine::Libarchive);
    settings::writeSetting(f.app + platform::kSearchSettings, "url", "http://h/x");
    FileDownloader d;
    d.source = scratch / "download.zip";
    ASSERT_TRUE(
        test::writeZip(d.source, {{"xzb.txt", test::tableText(kTable)}}, kDefaultTablePassword));
    EXPECT_TRUE(updateTable(f.app, d, *f.tool));
    EXPECT_EQ(d.timeout, kDownloadTimeoutMs);
    EXPECT_EQ(d.maxBytes, kMaxTableBytes);
    EXPECT_EQ(f.search("铁匠"), kBlock3);
}

TEST(LinkClickTest, CaretPicksTheLineAndItsLinkAndCode) {
    // Lines: "" | "游戏ID：A" | "链接：https://e.com/x 密码：ab12" | "链接：https://e.com/y"
    const std::string id = "游戏ID：A";
    const std::string full = "链接：https://e.com/x 密码：ab12";
    const std::string bare = "链接：https://e.com/y";
    const std::string text = "\r\n" + id + "\r\n" + full + "\r\n" + bare;
    // Positions count UTF-8 bytes, not characters, and the 2 is the CR LF between lines. With 12
    // bytes in the plain line and 38 in the full one, the lines start at 2, 16 and 56, and the
    // text ends at 80.
    const std::size_t idAt = 2, fullAt = idAt + id.size() + 2, bareAt = fullAt + full.size() + 2;
    struct Case {
        const char* name;
        std::string text;
        std::size_t caret;
        bool select;
        std::size_t start, length;
        bool hasLink;
        std::string link;
        bool hasCode;
        std::string code;
    };
    const Case cases[] = {
        {"empty first line", text, 0, false, 0, 0, false, "", false, ""},
        {"start of a plain line", text, idAt, true, idAt, id.size(), false, "", false, ""},
        {"before CR LF ends the line", text, fullAt - 2, true, idAt, id.size(), false, "", false,
         ""},
        {"after CR LF starts the next", text, fullAt, true, fullAt, full.size(), true,
         "https://e.com/x ", true, "ab12"},
        {"inside a download line", text, fullAt + 10, true, fullAt, full.size(), true,
         "https://e.com/x ", true, "ab12"},
        {"last line without CR LF", text, bareAt + 3, true, bareAt, bare.size(), true,
         "https://e.com/y", false, ""},
        {"at the end", text, text.size(), false, 0, 0, false, "", false, ""},
        {"after the end", text, text.size() + 5, false, 0, 0, false, "", false, ""},
        {"no CR LF at all", bare, 0, true, 0, bare.size(), true, "https://e.com/y", false, ""},
        {"second marks end the parts", "链接：L1链接：L2密码：C1密码：C2", 1, true, 0,
         std::string("链接：L1链接：L2密码：C1密码：C2").size(), true, "L1", true, "C1"},
        {"lone LF is no line end", "a\n链接：L", 0, true, 0, std::string("a\n链接：L").size(), true,
         "L", false, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        LinkClick k = linkClickAt(c.text, c.caret);
        EXPECT_EQ(k.select, c.select);
        // Start and length have a meaning only when a line is selected, so they are left unchecked
        // otherwise.
        if (c.select) {
            EXPECT_EQ(k.start, c.start);
            EXPECT_EQ(k.length, c.length);
        }
        EXPECT_EQ(k.hasLink, c.hasLink);
        EXPECT_EQ(k.link, c.link);
        EXPECT_EQ(k.hasCode, c.hasCode);
        EXPECT_EQ(k.code, c.code);
    }
}

TEST(LinkClickTest, CopiesTheCodeAndOpensOnlyWebLinks) {
    struct Case {
        std::string line;
        std::optional<std::string> clipboard;
        std::vector<std::string> opened;
    };
    const Case cases[] = {
        {"链接：https://e.com/x 密码：ab12", "ab12", {"https://e.com/x "}},
        {"链接： HTTP://E.COM/y", std::nullopt, {" HTTP://E.COM/y"}},
        {"链接：file:///etc/passwd 密码：zz", "zz", {}},
        {"链接：/usr/bin/xterm", std::nullopt, {}},
        {"链接：javascript:alert(1)", std::nullopt, {}},
        {"链接：ftp://e.com/z", std::nullopt, {}},
        {"链接：https://", std::nullopt, {}},
        {"游戏ID：A", "untouched", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        test::FakePlatform fake;
        test::FakePump& pump = fake.pump;
        pump.sleep = false;
        test::FakeClipboard& clipboard = fake.clipboard;
        clipboard.text = "untouched";
        std::vector<std::string> order;
        // What the clipboard holds at each wait: cleared only between the two.
        pump.onWait = [&](int ms) {
            // The text is noted at the moment of each wait, so the list shows the order of steps
            // that the final clipboard content alone would hide.
            order.push_back(std::to_string(ms) + ":" + clipboard.text.value_or("<empty>"));
        };
        test::FakeBrowser& browser = fake.browser;
        openLink(linkClickAt(c.line, 0), fake.platform);
        // Both nullopt and "untouched" stand for a line without a code; such a line must cause no
        // wait and leave the clipboard alone.
        if (c.clipboard && *c.clipboard != "untouched") {
            // The old text is still there during the first 50 ms wait, the clipboard is empty
            // during the second, and the code is set after that.
            EXPECT_EQ(order, (std::vector<std::string>{"50:untouched", "50:<empty>"}));
            EXPECT_EQ(clipboard.text, c.clipboard);
        } else {
            EXPECT_EQ(pump.waits, 0);
            EXPECT_EQ(clipboard.text, std::optional<std::string>("untouched"));
        }
        EXPECT_EQ(browser.opened, c.opened);
    }
}

}  // namespace
}  // namespace kestrow::search
