// The scanner window as a user works it: scan, click, tick and delete, the
// background option, and closing.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QTest>

#include "fixtures/vpk_builder.h"
#include "scan/ui/scanner_window.h"
#include "services/fs.h"
#include "ui/ui_fixture.h"

namespace kestrow::scan {
namespace {

using test::child;

// Builds a 512-byte module with the chosen patterns placed 16 bytes apart from offset 128.
// at.size() is read before the push, so {0, 2} puts kNidBytes[0] at 128 and kNidBytes[2] at 144.
// An empty list gives a module with no pattern added. Offsets stay below 512 for up to 24
// patterns.
std::string moduleWith(const std::vector<int>& patterns) {
    std::vector<std::pair<std::size_t, std::string>> at;
    for (int p : patterns) at.push_back({128 + 16 * at.size(), test::kNidBytes[p]});
    return test::moduleBytes(512, at);
}

// visualItemRect answers in viewport coordinates, so the click is sent to the viewport and not to
// the list. Aiming 20 pixels right of the centre keeps it off the tick box at the left, so the row
// is picked without changing its tick. The row must exist, since item() gives null for any other.
void clickRow(QListWidget* list, int row) {
    QRect r = list->visualItemRect(list->item(row));
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, r.center() + QPoint(20, 0));
}

TEST(ScannerWindowTest, ControlsStartEmpty) {
    test::UiFixture f;
    ScannerWindow w(f.ctx);
    EXPECT_EQ(w.windowTitle(), QStringLiteral("检查病毒eboot.bin和SUPRX功能"));
    EXPECT_EQ(child<QPushButton>(&w, "Command1")->text(),
              QStringLiteral("检查病毒eboot.bin和SUPRX"));
    EXPECT_EQ(child<QPushButton>(&w, "Command2")->text(), QStringLiteral("删除选中项"));
    EXPECT_EQ(child<QPushButton>(&w, "Command3")->text(), QStringLiteral("删除所有项"));
    EXPECT_EQ(child<QCheckBox>(&w, "Check7")->text(), QStringLiteral("后台自动删除"));
    EXPECT_FALSE(child<QCheckBox>(&w, "Check7")->isChecked());
    EXPECT_EQ(child<QLabel>(&w, "Label3")->text(), QStringLiteral("扫描数量  ："));
    EXPECT_EQ(child<QLabel>(&w, "Label1")->text(), QStringLiteral("扫描中文件："));
    for (const char* box : {"Text1", "Text3", "Text5"})
        EXPECT_EQ(child<QLineEdit>(&w, box)->text(), QString()) << box;
    EXPECT_FALSE(child<QLineEdit>(&w, "Text5")->hasFrame());
    EXPECT_FALSE(child<QLineEdit>(&w, "Text3")->hasFrame());
    auto* currentFile = child<QPlainTextEdit>(&w, "Text4");
    // With wrapping off, a long path stays on one line and is reached with the scroll bar.
    EXPECT_EQ(currentFile->horizontalScrollBarPolicy(), Qt::ScrollBarAlwaysOn);
    EXPECT_EQ(currentFile->lineWrapMode(), QPlainTextEdit::NoWrap);
    auto* patterns = child<QPlainTextEdit>(&w, "Text2");
    EXPECT_EQ(patterns->horizontalScrollBarPolicy(), Qt::ScrollBarAlwaysOn);
    EXPECT_EQ(patterns->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOn);
    EXPECT_EQ(child<QListWidget>(&w, "List1")->count(), 0);
}

// Four modules are scanned and three of them hold a pattern. The same list then goes through a
// click, a deletion of the ticked rows and a deletion of the rest, so each step depends on what
// the one before left.
TEST(ScannerWindowTest, ScanClickTickAndDelete) {
    test::UiFixture f;
    ScannerWindow w(f.ctx);
    w.show();
    std::string root = f.dir.mkdir("game");
    std::string a = f.dir.write("game/a/eboot.bin", moduleWith({0, 2}));
    std::string b = f.dir.write("game/b/eboot.bin", moduleWith({1}));
    std::string c = f.dir.write("game/c/plugin.suprx", moduleWith({0}));
    f.dir.write("game/d/clean.suprx", moduleWith({}));

    auto* scanButton = child<QPushButton>(&w, "Command1");
    bool offWhileRunning = true;
    // The result is gathered over every turn of the pump: a single turn that finds the button
    // enabled makes it false for good.
    f.pump.onEvents = [&] { offWhileRunning = offWhileRunning && !scanButton->isEnabled(); };
    // The answer must be set before the click, which is what asks for the folder.
    f.dialogs.setNextDirectory(root);
    scanButton->click();
    test::finishBatch(&w);
    EXPECT_TRUE(offWhileRunning);
    EXPECT_TRUE(scanButton->isEnabled());
    EXPECT_EQ(f.dialogs.messages(), std::vector<std::string>{"扫描完成"});
    EXPECT_EQ(child<QLineEdit>(&w, "Text1")->text().toStdString(), root);
    EXPECT_EQ(child<QLineEdit>(&w, "Text3")->text(), QString());
    // The count covers every module scanned, including the one in d, while the list below holds
    // only the three with a pattern.
    EXPECT_EQ(child<QLineEdit>(&w, "Text5")->text(), QStringLiteral("4"));
    EXPECT_FALSE(child<QPlainTextEdit>(&w, "Text4")->toPlainText().isEmpty());

    auto* list = child<QListWidget>(&w, "List1");
    ASSERT_EQ(list->count(), 3);
    // Rows are found by their path, so the test does not depend on the order in which the scan
    // lists them.
    int rowA = -1, rowB = -1, rowC = -1;
    for (int i = 0; i < list->count(); ++i) {
        QListWidgetItem* item = list->item(i);
        EXPECT_TRUE(item->flags() & Qt::ItemIsUserCheckable);
        EXPECT_EQ(item->checkState(), Qt::Unchecked);
        std::string t = item->text().toStdString();
        (t == a ? rowA : t == b ? rowB : rowC) = i;
    }
    ASSERT_GE(rowA, 0);
    clickRow(list, rowA);
    // The text opens with the clicked file's path, and module a holds two patterns, so two lines
    // follow the heading.
    EXPECT_EQ(child<QPlainTextEdit>(&w, "Text2")->toPlainText(),
              QString::fromStdString(a) +
                  QStringLiteral("包含以下nid\nnid 902147284\nvshIoUmount: 901523116"));

    list->item(rowB)->setCheckState(Qt::Checked);
    list->item(rowC)->setCheckState(Qt::Checked);
    clickRow(list, rowA);  // the clicked entry is not what counts
    child<QPushButton>(&w, "Command2")->click();
    // Deletion takes both the list entry and the file on disk: b and c were ticked and go, while a
    // was only clicked and stays.
    ASSERT_EQ(list->count(), 1);
    EXPECT_EQ(list->item(0)->text().toStdString(), a);
    EXPECT_FALSE(fs::exists(b));
    EXPECT_FALSE(fs::exists(c));
    EXPECT_TRUE(fs::isFile(a));

    // Nothing is ticked now, yet the remaining entry goes with its file. The module in d was never
    // listed, so this button leaves it on disk.
    child<QPushButton>(&w, "Command3")->click();
    EXPECT_EQ(list->count(), 0);
    EXPECT_FALSE(fs::exists(a));
    EXPECT_TRUE(fs::isFile(root + "/d/clean.suprx"));
}

// With Check7 on, the scan itself deletes the file that holds a pattern, with no entry listed and
// no delete button pressed.
TEST(ScannerWindowTest, BackgroundDeletionListsNothing) {
    test::UiFixture f;
    ScannerWindow w(f.ctx);
    std::string root = f.dir.mkdir("game");
    std::string a = f.dir.write("game/eboot.bin", moduleWith({1}));
    std::string clean = f.dir.write("game/x.suprx", moduleWith({}));
    // Ticked before the scan is started, so the option is already on when the batch begins.
    child<QCheckBox>(&w, "Check7")->click();
    f.dialogs.setNextDirectory(root);
    child<QPushButton>(&w, "Command1")->click();
    test::finishBatch(&w);
    EXPECT_EQ(child<QListWidget>(&w, "List1")->count(), 0);
    EXPECT_FALSE(fs::exists(a));
    EXPECT_TRUE(fs::isFile(clean));
    // The deleted file still counts as scanned, so the total is 2 although one file is left.
    EXPECT_EQ(child<QLineEdit>(&w, "Text5")->text(), QStringLiteral("2"));
}

}  // namespace
}  // namespace kestrow::scan
