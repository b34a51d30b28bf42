// The health check window as a user works it: a folder, start, the result
// rows, a click that shows a package's problems, and stop.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>

#include "check/ui/check_window.h"
#include "fixtures/sfo_builder.h"
#include "fixtures/vpk_builder.h"
#include "ui/ui_fixture.h"

namespace kestrow::check {
namespace {

using test::child;

void writeGame(const std::string& path, const std::string& titleId, bool eboot = true) {
    test::ArchiveEntries e{{"sce_sys/param.sfo", test::appSfo(titleId, "Game")}};
    if (eboot) e.push_back({"eboot.bin", "SCE"});
    test::writeZip(path, e);
}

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
    EXPECT_EQ(f.dialogs.messages(), std::vector<std::string>{"没有设置vpk目录!"});

    child<QLineEdit>(&w, "checkSourceBox")->setText(QString::fromStdString(f.dir / "src"));
    child<QCheckBox>(&w, "checkArchives")->setChecked(true);
    child<QPushButton>(&w, "checkStartButton")->click();
    EXPECT_EQ(f.dialogs.messages().back(), "3 个包检查完成，1 个有问题");
    auto* list = child<QListWidget>(&w, "checkResultList");
    ASSERT_EQ(list->count(), 3);
    int bad = -1;
    for (int i = 0; i < list->count(); ++i)
        if (list->item(i)->text().contains(QStringLiteral("B.vpk"))) bad = i;
    ASSERT_GE(bad, 0);
    EXPECT_TRUE(list->item(bad)->text().endsWith(QStringLiteral("：错误（2 个）")));
    list->setCurrentRow(bad);
    const QString shown = child<QPlainTextEdit>(&w, "checkProblemsBox")->toPlainText();
    EXPECT_TRUE(
        shown.contains(QStringLiteral("错误：TITLE_ID 必须是 9 个大写字母或数字：“PCSE01”")))
        << shown.toStdString();
    EXPECT_TRUE(shown.contains(QStringLiteral("错误：缺少 eboot.bin"))) << shown.toStdString();
    EXPECT_TRUE(child<QPushButton>(&w, "checkStartButton")->isEnabled());
    EXPECT_FALSE(child<QPushButton>(&w, "checkStopButton")->isEnabled());
}

// The firmware box and the save root box: a text that is no version or a
// save root that is not there stops the start with the reason; set, they
// add their warnings to the rows.
TEST(CheckWindowTest, FirmwareAndSaveRootBoxes) {
    test::UiFixture f;
    f.dir.mkdir("src");
    test::writeZip(f.dir / "src/A.vpk",
                   {{"sce_sys/param.sfo",
                     test::appSfo("PCSE00001", "Game",
                                  {.extraU32 = {{"PSP2_SYSTEM_VER", 0x03650000}}})},
                    {"eboot.bin", "SCE"}});
    f.dir.write("save/A/A/sce_sys/param.sfo", test::appSfo("PCSE00001", "Game"));
    CheckWindow w(f.ctx);
    auto* firmware = child<QComboBox>(&w, "checkFirmwareBox");
    auto* saveRoot = child<QLineEdit>(&w, "checkSaveRootBox");
    auto* start = child<QPushButton>(&w, "checkStartButton");
    auto* list = child<QListWidget>(&w, "checkResultList");
    child<QLineEdit>(&w, "checkSourceBox")->setText(QString::fromStdString(f.dir / "src"));
    EXPECT_EQ(firmware->currentText(), QStringLiteral("不检查"));

    firmware->setEditText("3.6x");
    start->click();
    EXPECT_EQ(f.dialogs.messages().back(), "掌机系统版本应写成 3.60 这样的形式");
    EXPECT_EQ(list->count(), 0);

    firmware->setEditText("3.60");
    saveRoot->setText(QString::fromStdString(f.dir / "nowhere"));
    start->click();
    EXPECT_EQ(f.dialogs.messages().back(), "找不到 " + (f.dir / "nowhere"));

    saveRoot->setText(QString::fromStdString(f.dir / "save"));
    start->click();
    EXPECT_EQ(f.dialogs.messages().back(), "1 个包检查完成，0 个有问题，1 个有警告");
    ASSERT_EQ(list->count(), 1);
    EXPECT_TRUE(list->item(0)->text().endsWith(QStringLiteral("：警告（2 个）")))
        << list->item(0)->text().toStdString();
}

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
    const std::string last = f.dialogs.messages().back();
    EXPECT_EQ(last.rfind("已停止：", 0), 0u) << last;
    EXPECT_LT(child<QListWidget>(&w, "checkResultList")->count(), 150);
}

}  // namespace
}  // namespace kestrow::check
