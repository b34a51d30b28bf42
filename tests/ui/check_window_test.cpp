// The health check window as a user works it: a folder, start, the result
// rows, a click that shows a package's problems, and stop.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include <QCheckBox>
#include <QColor>
#include <QComboBox>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>

#include "check/ui/check_window.h"
#include "fixtures/sfo_builder.h"
#include "fixtures/vpk_builder.h"
#include "platform/path_rules.h"
#include "ui/ui_fixture.h"

namespace kestrow::check {
namespace {

using test::child;

// Writes a param.sfo and, unless eboot is false, a tiny eboot.bin; leaving it out gives a package
// with a missing-file error. The parent folder is not made here, so the tests make it first.
void writeGame(const std::string& path, const std::string& titleId, bool eboot = true) {
    test::ArchiveEntries e{{"sce_sys/param.sfo", test::appSfo(titleId, "Game")}};
    if (eboot) e.push_back({"eboot.bin", "SCE"});
    test::writeZip(path, e);
}

// B has a six-character TITLE_ID and no eboot.bin, the other two have neither fault, so three
// packages should give one bad row with two errors. The row, its tooltip and the problems box are
// then compared for that one package.
TEST(CheckWindowTest, ListsEachPackageAndShowsTheProblemsOfTheClickedRow) {
    test::UiFixture f;
    f.dir.mkdir("src/sub");
    writeGame(f.dir / "src/A.vpk", "PCSE00001");
    writeGame(f.dir / "src/sub/B.vpk", "PCSE01", false);
    writeGame(f.dir / "src/C.zip", "PCSE00003");
    CheckWindow w(f.ctx);
    EXPECT_EQ(w.windowTitle(), QStringLiteral("检查vpk完整性"));
    EXPECT_EQ(child<QPushButton>(&w, "checkStopButton")->text(), QStringLiteral("停止"));

    child<QPushButton>(&w, "checkStartButton")->click();
    test::finishBatch(&w);
    EXPECT_EQ(f.dialogs.messages(), std::vector<std::string>{"没有设置vpk目录!"});

    child<QLineEdit>(&w, "checkSourceBox")->setText(QString::fromStdString(f.dir / "src"));
    child<QCheckBox>(&w, "checkArchives")->setChecked(true);
    child<QPushButton>(&w, "checkStartButton")->click();
    test::finishBatch(&w);
    // The last message is taken because the one about the unset folder is still first in the list.
    // C.zip is among the three, the archives box being ticked.
    EXPECT_EQ(f.dialogs.messages().back(), "3 个包检查完成，1 个有问题");
    auto* list = child<QListWidget>(&w, "checkResultList");
    ASSERT_EQ(list->count(), 3);
    // The row is looked up by name, so the order of the list is not part of this test; -1 means
    // not found and ends the test before item() is asked for it.
    int bad = -1;
    for (int i = 0; i < list->count(); ++i)
        if (list->item(i)->text().contains(QStringLiteral("B.vpk"))) bad = i;
    ASSERT_GE(bad, 0);
    // The row says what is wrong, without a click.
    const QString row = list->item(bad)->text();
    EXPECT_TRUE(row.contains(QStringLiteral("B.vpk: 错误："))) << row.toStdString();
    EXPECT_TRUE(row.contains(QStringLiteral("错误：TITLE_ID 必须是 9 个大写字母或数字")))
        << row.toStdString();
    EXPECT_TRUE(row.contains(QStringLiteral("错误：缺少 eboot.bin"))) << row.toStdString();
    EXPECT_EQ(list->item(bad)->foreground().color(), QColor(Qt::red));
    EXPECT_TRUE(list->item(bad)->toolTip().contains(QStringLiteral("\n错误：缺少 eboot.bin")));
    // Changing the current row is what fills the box, so this stands in for the click.
    list->setCurrentRow(bad);
    const QString shown = child<QPlainTextEdit>(&w, "checkProblemsBox")->toPlainText();
    EXPECT_TRUE(
        shown.contains(QStringLiteral("错误：TITLE_ID 必须是 9 个大写字母或数字：“PCSE01”")))
        << shown.toStdString();
    EXPECT_TRUE(shown.contains(QStringLiteral("错误：缺少 eboot.bin"))) << shown.toStdString();
    EXPECT_TRUE(child<QPushButton>(&w, "checkStartButton")->isEnabled());
    EXPECT_FALSE(child<QPushButton>(&w, "checkStopButton")->isEnabled());
}

// Two packages of one TITLE_ID: both rows warn, each naming the other, in
// their text, colour, tooltip and the clicked row's box alike.
TEST(CheckWindowTest, BothRowsOfATitleIdClashWarnOfTheOther) {
    test::UiFixture f;
    f.dir.mkdir("src");
    const std::string a = f.dir / "src/A.vpk", b = f.dir / "src/B.vpk";
    writeGame(a, "PCSE00001");
    writeGame(b, "PCSE00001");
    CheckWindow w(f.ctx);
    child<QLineEdit>(&w, "checkSourceBox")->setText(QString::fromStdString(f.dir / "src"));
    child<QPushButton>(&w, "checkStartButton")->click();
    test::finishBatch(&w);
    ASSERT_FALSE(f.dialogs.messages().empty());
    // A clash is a warning, not an error, and it counts once for each package in it: 0 with
    // errors, 2 with warnings.
    EXPECT_EQ(f.dialogs.messages().back(), "2 个包检查完成，0 个有问题，2 个有警告");
    auto* list = child<QListWidget>(&w, "checkResultList");
    ASSERT_EQ(list->count(), 2);
    // Paths as the windows show them (Windows: with backslashes).
    const std::string shownA = platform::displayPath(a), shownB = platform::displayPath(b);
    // Row i is compared with pair i, so the list must hold A before B. Each pair gives the row's
    // own path and the one its warning has to name.
    const std::pair<std::string, std::string> rows[] = {{shownA, shownB}, {shownB, shownA}};
    for (int i = 0; i < 2; ++i) {
        const auto& [self, other] = rows[i];
        const std::string warning =
            "警告：与本次检查的 " + other + " 的 TITLE_ID 相同（PCSE00001）";
        QListWidgetItem* item = list->item(i);
        EXPECT_EQ(item->text().toStdString().rfind(self + ": " + warning, 0), 0u)
            << item->text().toStdString();
        EXPECT_NE(item->foreground().color(), QColor(Qt::red));
        // A row without any colour would also pass the not-red test above; an unset foreground
        // brush has the style NoBrush, so this tells the two apart.
        EXPECT_TRUE(item->foreground().style() != Qt::NoBrush) << "in the warning colour";
        EXPECT_NE(item->toolTip().toStdString().find(warning), std::string::npos);
        list->setCurrentRow(i);
        EXPECT_NE(
            child<QPlainTextEdit>(&w, "checkProblemsBox")->toPlainText().toStdString().find(warning),
            std::string::npos);
    }
}

// The firmware box and the save root box: a text that is no version or a
// save root that is not there stops the start with the reason; set, they
// add their warnings to the rows.
TEST(CheckWindowTest, FirmwareAndSaveRootBoxes) {
    // One window takes three starts: with a bad version, with a missing save root, and with both
    // boxes set to something usable. The first two must end with their reason as the message.
    test::UiFixture f;
    f.dir.mkdir("src");
    test::writeZip(f.dir / "src/A.vpk",
                   {{"sce_sys/param.sfo",
                     test::appSfo("PCSE00001", "Game",
                                  {.extraU32 = {{"PSP2_SYSTEM_VER", 0x03650000}}})},
                    {"eboot.bin", "SCE"}});
    // The save root already holds the TITLE_ID of A.vpk, which is where one of the two warnings
    // comes from; the other comes from the firmware version set against the package's
    // PSP2_SYSTEM_VER.
    f.dir.write("save/A/A/sce_sys/param.sfo", test::appSfo("PCSE00001", "Game"));
    CheckWindow w(f.ctx);
    auto* firmware = child<QComboBox>(&w, "checkFirmwareBox");
    auto* saveRoot = child<QLineEdit>(&w, "checkSaveRootBox");
    auto* start = child<QPushButton>(&w, "checkStartButton");
    auto* list = child<QListWidget>(&w, "checkResultList");
    child<QLineEdit>(&w, "checkSourceBox")->setText(QString::fromStdString(f.dir / "src"));
    EXPECT_EQ(firmware->currentText(), QStringLiteral("不检查"));

    // The box is editable, so a text outside its list can be entered; the x is what makes this one
    // no version.
    firmware->setEditText("3.6x");
    start->click();
    test::finishBatch(&w);
    EXPECT_EQ(f.dialogs.messages().back(), "掌机系统版本应写成 3.60 这样的形式");
    EXPECT_EQ(list->count(), 0);

    firmware->setEditText("3.60");
    saveRoot->setText(QString::fromStdString(f.dir / "nowhere"));
    start->click();
    test::finishBatch(&w);
    EXPECT_EQ(f.dialogs.messages().back(), "找不到 " + platform::displayPath(f.dir / "nowhere"));

    saveRoot->setText(QString::fromStdString(f.dir / "save"));
    start->click();
    test::finishBatch(&w);
    EXPECT_EQ(f.dialogs.messages().back(), "1 个包检查完成，0 个有问题，1 个有警告");
    ASSERT_EQ(list->count(), 1);
    // Both warnings are on the row.
    EXPECT_EQ(list->item(0)->text().count(QStringLiteral("警告：")), 2)
        << list->item(0)->text().toStdString();
}

// Where the stop lands depends on the machine, so the test fixes no number: it reads how many rows
// there are and derives the rest from that. With 40 rows the status must say 40/150 and the box
// 110 packages not checked.
TEST(CheckWindowTest, StopEndsTheRunAndSaysSo) {
    test::UiFixture f;
    // Enough packages that the run is still going at its first live wait.
    f.dir.mkdir("src");
    for (int i = 0; i < 150; ++i)
        writeGame(f.dir / ("src/G" + std::to_string(i) + ".vpk"), "PCSE00001");
    CheckWindow w(f.ctx);
    child<QLineEdit>(&w, "checkSourceBox")->setText(QString::fromStdString(f.dir / "src"));
    f.pump.onWait = [&](int) { child<QPushButton>(&w, "checkStopButton")->click(); };
    child<QPushButton>(&w, "checkStartButton")->click();
    test::finishBatch(&w);
    const std::string last = f.dialogs.messages().back();
    EXPECT_EQ(last.rfind("已停止：", 0), 0u) << last;
    const int rows = child<QListWidget>(&w, "checkResultList")->count();
    EXPECT_LT(rows, 150);
    // How far it got, as every stopped batch says it, and which packages it
    // did not check.
    EXPECT_EQ(child<QLineEdit>(&w, "checkStatusBox")->text(),
              QStringLiteral("已停止：已处理 %1/150 个文件").arg(rows));
    const QString unchecked = child<QPlainTextEdit>(&w, "checkProblemsBox")->toPlainText();
    EXPECT_TRUE(unchecked.startsWith(QStringLiteral("%1 个文件未检查").arg(150 - rows)))
        << unchecked.toStdString();
    EXPECT_TRUE(unchecked.contains(QStringLiteral(": 未开始: 批次已停止，未处理")))
        << unchecked.toStdString();
    // A heading line and then one line per unchecked package, so with 110 unchecked there are 110
    // line breaks.
    EXPECT_EQ(unchecked.count(u'\n'), 150 - rows);
    EXPECT_LT(child<QProgressBar>(&w, "progressBar")->value(), 1000);
}

TEST(CheckWindowTest, TheBarMovesWithinALargePackage) {
    test::UiFixture f;
    f.dir.mkdir("src");
    // Deflated data of sixteen letters: slow enough to inflate that the
    // check is still in this one package at several of its live waits.
    std::mt19937 rng(5);
    // 64 << 20 is 67,108,864 bytes. The fixed seed gives the same letters, a to p, on every run;
    // with 16 about equally likely letters a byte carries 4 bits, so deflate can do little better
    // than halve the data and much is left to inflate.
    std::string data(std::size_t{64} << 20, 'a');
    for (char& c : data) c = static_cast<char>('a' + rng() % 16);
    test::writeZip(f.dir / "src/BIG.vpk", {{"sce_sys/param.sfo", test::appSfo("PCSE00001", "Game")},
                                           {"eboot.bin", "SCE"},
                                           {"data/big.bin", data}});
    CheckWindow w(f.ctx);
    child<QLineEdit>(&w, "checkSourceBox")->setText(QString::fromStdString(f.dir / "src"));
    auto* bar = child<QProgressBar>(&w, "progressBar");
    std::vector<int> seen;
    // Reads the bar from inside the run, at each wait; after the run only the end value could be
    // seen.
    f.pump.onWait = [&](int) { seen.push_back(bar->value()); };
    child<QPushButton>(&w, "checkStartButton")->click();
    test::finishBatch(&w);
    EXPECT_EQ(f.dialogs.messages().back(), "1 个包检查完成，0 个有问题");
    // 0 and 1000 do not count, as a bar that merely jumps from start to end shows those too. An
    // empty list fails here as well, so a run too quick to wait is not taken for a pass.
    EXPECT_TRUE(std::any_of(seen.begin(), seen.end(), [](int v) { return v > 0 && v < 1000; }))
        << "values seen while it ran: " << seen.size();
    EXPECT_TRUE(std::is_sorted(seen.begin(), seen.end()));
    EXPECT_EQ(bar->value(), 1000);
}

}  // namespace
}  // namespace kestrow::check

namespace kestrow::check {
namespace {

// After a check, 导出报告 writes the rows the user names; the second mode
// checks a copy against a manifest, lists what is not as listed, and its
// report holds those files.
TEST(CheckWindowTest, ExportsTheReportAndVerifiesACopyAgainstItsManifest) {
    test::UiFixture f;
    f.dir.mkdir("src");
    writeGame(f.dir / "src/A.vpk", "PCSE00001");
    CheckWindow w(f.ctx);
    auto* report = child<QPushButton>(&w, "checkReportButton");
    auto* start = child<QPushButton>(&w, "checkStartButton");
    EXPECT_FALSE(report->isEnabled());
    child<QLineEdit>(&w, "checkSourceBox")->setText(QString::fromStdString(f.dir / "src"));
    start->click();
    test::finishBatch(&w);
    ASSERT_TRUE(report->isEnabled());
    f.dialogs.saveFiles.push_back(f.dir / "check.csv");
    report->click();
    EXPECT_EQ(f.dialogs.messages().back(), "报告已导出到 " + (f.dir / "check.csv") + "（1 行）");
    const std::string csv = test::readFile(f.dir / "check.csv");
    EXPECT_NE(csv.find("A.vpk,PCSE00001,Game,游戏"), std::string::npos) << csv;

    // The copy: one file changed, one missing, one added; a line that
    // leads out of the copy's folder (to a file with the right hash).
    f.dir.write("card/G/G/eboot.bin", "SCE-changed");
    f.dir.write("card/G/G/extra.bin", "x");
    // The manifest takes this file's hash from the file itself, so it is the one entry that
    // matches.
    f.dir.write("card/G/G/sce_sys/param.sfo", "SFO");
    // Its hash in the manifest is right as well, so the path leading out of card is the reason
    // left for not accepting it.
    f.dir.write("outside.txt", "SFO");
    // Four lines for four outcomes: eboot.bin is there with another hash, gone.bin is not there,
    // param.sfo agrees and outside.txt lies elsewhere. extra.bin has no line, which makes it the
    // fifth.
    f.dir.write("games.sha256",
                manifest::lineOf({std::string(64, '0'), "G/G/eboot.bin"}) + "\n" +
                    manifest::lineOf({std::string(64, '1'), "G/G/gone.bin"}) + "\n" +
                    manifest::lineOf({*manifest::hashFile(f.dir / "card/G/G/sce_sys/param.sfo"),
                                      "G/G/sce_sys/param.sfo"}) +
                    "\n" +
                    manifest::lineOf(
                        {*manifest::hashFile(f.dir / "outside.txt"), "../outside.txt"}) +
                    "\n");
    auto* mode = child<QComboBox>(&w, "checkModeBox");
    auto* manifestBox = child<QLineEdit>(&w, "checkManifestBox");
    EXPECT_TRUE(manifestBox->isHidden());
    // Rows must be there before the switch, or the empty list expected after it would prove
    // nothing.
    ASSERT_GT(child<QListWidget>(&w, "checkResultList")->count(), 0);
    mode->setCurrentIndex(1);
    EXPECT_FALSE(manifestBox->isHidden());
    // The check's rows go with its mode, and its report with them.
    EXPECT_EQ(child<QListWidget>(&w, "checkResultList")->count(), 0);
    EXPECT_FALSE(report->isEnabled());
    EXPECT_TRUE(child<QLineEdit>(&w, "checkSaveRootBox")->isHidden());
    EXPECT_EQ(start->text(), QStringLiteral("开始校验"));
    // The manifest's paths start at G, so the source is the folder above it, card, and not G
    // itself.
    child<QLineEdit>(&w, "checkSourceBox")->setText(QString::fromStdString(f.dir / "card"));
    start->click();
    test::finishBatch(&w);
    EXPECT_EQ(f.dialogs.messages().back(), "没有设置清单文件!");
    manifestBox->setText(QString::fromStdString(f.dir / "games.sha256"));
    start->click();
    test::finishBatch(&w);
    EXPECT_EQ(f.dialogs.messages().back(),
              "1 个文件校验一致，缺少 1 个，不一致 1 个，多出 1 个，不在目录中 1 个");
    auto* list = child<QListWidget>(&w, "checkResultList");
    QStringList rows;
    for (int i = 0; i < list->count(); ++i) rows << list->item(i)->text();
    auto shown = [](const char* path, const char* what) {
        return QString::fromStdString(platform::displayPath(path) + ": " + what);
    };
    // The order is part of the test: missing, differing, not listed, then outside the folder. The
    // matching param.sfo gets no row, so five outcomes make four rows.
    EXPECT_EQ(rows, (QStringList{shown("G/G/gone.bin", "缺少"), shown("G/G/eboot.bin", "不一致"),
                                 shown("G/G/extra.bin", "不在清单中"),
                                 shown("../outside.txt", "不在目录中，未读取")}));
    f.dialogs.saveFiles.push_back(f.dir / "verify.csv");
    report->click();
    const std::string verifyCsv = test::readFile(f.dir / "verify.csv");
    EXPECT_NE(verifyCsv.find(platform::displayPath("/card/G/G/extra.bin") + ",,,,,1,不在清单中"),
              std::string::npos)
        << verifyCsv;
    // The line break in front pins the path to the start of a row: the report gives it as the
    // manifest wrote it, not joined to the copy's folder.
    EXPECT_NE(verifyCsv.find("\r\n" + platform::displayPath("../outside.txt") +
                             ",,,,,,不在目录中，未读取"),
              std::string::npos)
        << verifyCsv;
}

}  // namespace
}  // namespace kestrow::check
