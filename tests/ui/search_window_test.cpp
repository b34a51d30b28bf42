// The search window: its controls, a search on the shipped table, a click on a
// result line, and the table update against a local HTTP server.
#include <gtest/gtest.h>

#include <algorithm>

#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QTest>

#include "fixtures/local_http_server.h"
#include "fixtures/table_builder.h"
#include "fixtures/temp_dir.h"
#include "fixtures/zip_builder.h"
#include "platform/program_folder.h"
#include "platform/qt/qt_platform.h"
#include "search/ui/search_window.h"
#include "services/fs.h"
#include "services/settings.h"
#include "ui/ui_fixture.h"

namespace kestrow::search {
namespace {

using test::child;

TEST(SearchWindowTest, ControlsAndCaptions) {
    test::UiFixture f;
    SearchWindow w(f.ctx);
    EXPECT_EQ(w.objectName(), QStringLiteral("Form6"));
    EXPECT_EQ(w.windowTitle(), QStringLiteral("搜索"));
    EXPECT_EQ(child<QLabel>(&w, "Label1")->text(), QStringLiteral("游戏ID或者游戏名称"));
    EXPECT_EQ(child<QPushButton>(&w, "Command1")->text(), QStringLiteral("搜索"));
    EXPECT_EQ(child<QPushButton>(&w, "Command2")->text(), QStringLiteral("更新下载表"));
    EXPECT_EQ(
        child<QLabel>(&w, "Label2")->text(),
        QStringLiteral(
            "点击链接自动使用默认浏览器打开链接，自动复制密码到剪贴板，到密码框右击黏贴即可。"));
    EXPECT_EQ(child<QLineEdit>(&w, "Text1")->text(), QString());
    auto* resultBox = child<QPlainTextEdit>(&w, "Text2");
    EXPECT_FALSE(resultBox->isReadOnly());
    EXPECT_EQ(resultBox->lineWrapMode(), QPlainTextEdit::NoWrap);
    EXPECT_EQ(resultBox->horizontalScrollBarPolicy(), Qt::ScrollBarAlwaysOn);
    EXPECT_EQ(resultBox->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOn);
    EXPECT_TRUE(resultBox->toPlainText().isEmpty());
}

TEST(SearchWindowTest, SearchesTheShippedTable) {
    test::UiFixture f;
    SearchWindow w(f.ctx);
    auto* searchBox = child<QLineEdit>(&w, "Text1");
    searchBox->setText(QStringLiteral("铁匠"));
    child<QPushButton>(&w, "Command1")->click();
    EXPECT_EQ(w.resultText(),
              "\r\n游戏ID：PCSG90004\r\n游戏名称：铁匠物语\r\n"
              "简介：在小镇铁匠铺打造武器，帮助路过的冒险者。\r\n");
    EXPECT_FALSE(fs::exists(f.app() + platform::kGameTableText));

    searchBox->setText("PCSE90001");
    child<QPushButton>(&w, "Command1")->click();
    const std::string first =
        "\r\n游戏ID：PCSE90001\r\n游戏名称：星河旅人\r\n简介：驾驶小飞船在星海间穿梭，收集散落的灯"
        "塔碎片。\r\n"
        "链接：https://example.com/kestrow-demo/pcse90001 密码：xh7q\r\n";
    const std::string second =
        "\r\n游戏ID：PCSB90007\r\n游戏名称：月光花园 Moonlit Garden\r\n"
        "简介：夜里照料会发光的花，附带 PCSE90001 的联动服装。\r\n请到官网查看\r\n";
    EXPECT_EQ(w.resultText(), first + second);

    searchBox->setText("no such game");
    child<QPushButton>(&w, "Command1")->click();
    EXPECT_EQ(w.resultText(), "");
    EXPECT_FALSE(fs::exists(f.app() + platform::kGameTableText));
}

// Clicks Text2 where the character at pos is drawn.
void clickAt(QPlainTextEdit* box, int pos) {
    QTextCursor c(box->document());
    c.setPosition(pos);
    QPoint at = box->cursorRect(c).center() + QPoint(1, 0);
    QTest::mouseClick(box->viewport(), Qt::LeftButton, Qt::NoModifier, at);
}

TEST(SearchWindowTest, ClickOnADownloadLineSelectsItCopiesTheCodeAndOpensTheLink) {
    test::UiFixture f;
    SearchWindow w(f.ctx);
    w.resize(900, 400);
    w.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));
    child<QLineEdit>(&w, "Text1")->setText("星河");
    child<QPushButton>(&w, "Command1")->click();
    auto* resultBox = child<QPlainTextEdit>(&w, "Text2");
    const QString doc = resultBox->toPlainText();
    const QString link =
        QStringLiteral("链接：https://example.com/kestrow-demo/pcse90001 密码：xh7q");
    const QString id = QStringLiteral("游戏ID：PCSE90001");
    ASSERT_GT(doc.indexOf(link), 0);

    // The empty first line: nothing but the caret moves.
    clickAt(resultBox, 0);
    EXPECT_FALSE(resultBox->textCursor().hasSelection());
    // A plain line is selected and nothing else happens.
    clickAt(resultBox, doc.indexOf(id) + 3);
    EXPECT_EQ(resultBox->textCursor().selectedText(), id);
    EXPECT_FALSE(f.clipboard.text);
    EXPECT_TRUE(f.browser.opened.empty());
    // The download line: selected whole, code on the clipboard, link opened.
    clickAt(resultBox, doc.indexOf(link) + 8);
    EXPECT_EQ(resultBox->textCursor().selectedText(), link);
    EXPECT_EQ(f.clipboard.text, std::optional<std::string>("xh7q"));
    EXPECT_EQ(f.browser.opened,
              std::vector<std::string>{"https://example.com/kestrow-demo/pcse90001 "});
}

// The window's table update against a server on 127.0.0.1, with the real
// downloader of the windows (WinHTTP's on a thread on Windows); zipBytes
// makes a table archive with the table password.
class SearchWindowUpdateTest : public ::testing::Test {
protected:
    test::UiFixture f;
    platform::WindowDownloader downloader;
    test::LocalHttpServer server;
    void SetUp() override {
        f.ctx.platform.downloader = &downloader;
        ASSERT_TRUE(server.running());
    }
    std::string zipBytes(const test::ZipEntries& entries) {
        const std::string scratch = f.dir / "scratch.zip";
        EXPECT_TRUE(test::writeZip(scratch, entries, kDefaultTablePassword));
        return test::readFile(scratch);
    }
};

// The table update through the window's button.
TEST_F(SearchWindowUpdateTest, UpdateKeepsTheOldTableUnlessTheDownloadIsATable) {
    const std::string goodZip = zipBytes({{"xzb.txt", test::tableText({"NEW00001=新表"})}});
    server.set("/good.zip", {200, goodZip});
    server.set("/error.zip", {500, goodZip});
    server.set("/page.zip", {200, "<html>moved</html>"});
    server.set("/other.zip", {200, zipBytes({{"readme.txt", "x"}})});
    server.set("/silent.zip", {200, "", true});

    SearchWindow w(f.ctx, nullptr, /*downloadTimeoutMs=*/400);
    auto* resultBox = child<QPlainTextEdit>(&w, "Text2");
    const std::string table = f.app() + platform::kGameTable;
    const std::string shipped = test::readFile(table);
    ASSERT_FALSE(shipped.empty());

    // Each failure says why; the old table stays and no download is left.
    struct Case {
        const char* path;
        const char* shown;
    };
    const Case bad[] = {
        {"/missing.zip", "下载更新失败：服务器回应 404"},
        {"/error.zip", "下载更新失败：服务器回应 500"},
        {"/page.zip",
         "下载更新失败：下载的文件不是下载表（无法用密码打开，或没有内容不为空的 xzb.txt）"},
        {"/other.zip",
         "下载更新失败：下载的文件不是下载表（无法用密码打开，或没有内容不为空的 xzb.txt）"},
        {"/silent.zip", "下载更新失败：连续 1 秒没有收到数据"},  // nothing within the limit
    };
    for (const auto& c : bad) {
        SCOPED_TRACE(c.path);
        resultBox->setPlainText("old results");
        settings::writeSetting(f.app() + platform::kSearchSettings, "url", server.url(c.path));
        child<QPushButton>(&w, "Command2")->click();
        EXPECT_EQ(resultBox->toPlainText(), QString::fromUtf8(c.shown));
        EXPECT_EQ(test::readFile(table), shipped);
        EXPECT_FALSE(fs::exists(f.app() + platform::kGameTableDownload));
    }
    EXPECT_EQ(server.requests(), 5);

    settings::writeSetting(f.app() + platform::kSearchSettings, "url", server.url("/good.zip"));
    child<QPushButton>(&w, "Command2")->click();
    EXPECT_EQ(resultBox->toPlainText(), QStringLiteral("下载更新完成"));
    EXPECT_EQ(test::readFile(table), goodZip);
    EXPECT_FALSE(fs::exists(f.app() + platform::kGameTableDownload));
    child<QPushButton>(&w, "Command1")->click();
    EXPECT_EQ(w.resultText(), "\r\n游戏ID：NEW00001\r\n游戏名称：新表\r\n");

    // No address set: the failure says so, the table untouched.
    settings::writeSetting(f.app() + platform::kSearchSettings, "url", "");
    child<QPushButton>(&w, "Command2")->click();
    EXPECT_EQ(resultBox->toPlainText(),
              QStringLiteral("下载更新失败：bin/Ver6.ini 中没有设置下载地址（url=）"));
    EXPECT_EQ(test::readFile(table), goodZip);
}

// Qt's downloader against the limit on the body: a body of exactly the
// limit is taken, one byte more is refused whether the server says its
// length first or not, and a refused or failed download leaves nothing in
// the folder, neither the file nor a work file.
TEST_F(SearchWindowUpdateTest, TheDownloaderRefusesABodyOverItsLimit) {
    const std::string body = test::randomBytes(300000, 9);
    server.set("/fits.zip", {200, body});
    server.set("/fits-unsaid.zip", {200, body, false, 0, 0, true});
    server.set("/long.zip", {200, body + "x"});
    server.set("/long-unsaid.zip", {200, body + "x", false, 0, 0, true});
    server.set("/long-slow.zip", {200, body + "x", false, 50000, 10, true});
    struct Case {
        const char* path;
        std::string error;  // "" for a download that goes through
    };
    const Case cases[] = {
        {"/fits.zip", ""},
        {"/fits-unsaid.zip", ""},
        {"/long.zip", "表格过大（超过 300000 字节）"},
        {"/long-unsaid.zip", "表格过大（超过 300000 字节）"},
        {"/long-slow.zip", "表格过大（超过 300000 字节）"},
        {"/missing.zip", "服务器回应 404"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        const std::string folder = f.dir / "下载";
        fs::removeTree(folder);
        fs::makeDirs(folder);
        const bool ok =
            downloader.download(server.url(c.path), folder + "/xzb1.zip", 2000, body.size());
        EXPECT_EQ(ok, c.error.empty());
        EXPECT_EQ(downloader.lastError(), c.error);
        if (ok) {
            EXPECT_TRUE(test::sameBytes(test::readFile(folder + "/xzb1.zip"), body));
            EXPECT_EQ(fs::listNames(folder), std::vector<std::string>{"xzb1.zip"});
        } else {
            EXPECT_TRUE(fs::listNames(folder).empty());
        }
    }
}

// The time limit is on silence, not on the whole download; a table archive may
// hold more than its text, but only the text is ever taken out; a table that
// cannot be put in place is a failure that keeps the old one.
TEST_F(SearchWindowUpdateTest, UpdateLimitsSilenceTakesOnlyTheTableTextAndSaysWhenItCannotReplace) {
    const std::string slowZip = zipBytes({{"xzb.txt", test::tableText({"SLOW0001=慢"})}});
    const std::string extraZip = zipBytes({{"xzb.txt", test::tableText({"MORE0001=多"})},
                                           {"7zz", "#!/bin/sh\necho replaced\n"},
                                           {"readme.txt", "notes"}});
    // About 2 s in all, a piece every 100 ms: never 400 ms of silence.
    const int piece = std::max<int>(1, int(slowZip.size() / 20));
    server.set("/slow.zip", {200, slowZip, false, piece, 100});
    server.set("/extra.zip", {200, extraZip});

    SearchWindow w(f.ctx, nullptr, /*downloadTimeoutMs=*/400);
    auto* resultBox = child<QPlainTextEdit>(&w, "Text2");
    const std::string table = f.app() + platform::kGameTable;
    auto update = [&](const char* path) {
        settings::writeSetting(f.app() + platform::kSearchSettings, "url", server.url(path));
        child<QPushButton>(&w, "Command2")->click();
        return resultBox->toPlainText();
    };

    EXPECT_EQ(update("/slow.zip"), QStringLiteral("下载更新完成"));
    EXPECT_EQ(test::readFile(table), slowZip);

    auto binNames = [&] {
        auto names = fs::listNames(f.app() + "/bin");
        std::sort(names.begin(), names.end());
        return names;
    };
    const auto binBefore = binNames();
    EXPECT_EQ(update("/extra.zip"), QStringLiteral("下载更新完成"));
    EXPECT_EQ(test::readFile(table), extraZip);
    child<QLineEdit>(&w, "Text1")->setText(QStringLiteral("MORE"));
    child<QPushButton>(&w, "Command1")->click();
    EXPECT_EQ(w.resultText(), "\r\n游戏ID：MORE0001\r\n游戏名称：多\r\n");
    EXPECT_EQ(binNames(), binBefore);  // nothing else came out

    // The table's place is taken by a folder: the rename fails.
    fs::removeFile(table);
    f.dir.write("app/bin/xzb.zip/keep", "old");
    EXPECT_EQ(update("/slow.zip"),
              QStringLiteral("下载更新失败：无法用新表替换 bin/xzb.zip，旧表未变"));
    EXPECT_EQ(test::readFile(table + "/keep"), "old");
    EXPECT_EQ(test::readFile(f.app() + platform::kGameTableDownload),
              slowZip);  // kept for the next update
}

}  // namespace
}  // namespace kestrow::search
