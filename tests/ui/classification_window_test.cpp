// The classification window: load, folder buttons, the start button as a
// user presses it, and closing.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QToolButton>
#include <QTreeWidget>

#include "classify/ui/classification_window.h"
#include "fixtures/sfo_builder.h"
#include "fixtures/vpk_builder.h"
#include "platform/path_rules.h"
#include "platform/text_codec.h"
#include "services/fs.h"
#include "services/settings.h"
#include "services/text_file.h"
#include "ui/ui_fixture.h"

namespace kestrow::classify {
namespace {

using test::child;

// fromStdString decodes UTF-8, so paths with Chinese folder names reach the widgets intact.
QString q(const std::string& s) { return QString::fromStdString(s); }

TEST(ClassificationWindowTest, LoadsCaptionsModesAndTheSavedFoldersThatExist) {
    test::UiFixture f;
    std::string classes = f.dir.mkdir("classes");
    // Written before the window is built, since the boxes are checked straight after construction.
    // The sdk line names a folder that is never created and the msys2 line names a real one, so
    // one load covers both outcomes.
    textfile::writeText(f.app() + "/bin/Ver66.ini",
                        "sdk=" + f.dir / "gone" + "\r\nmsys2=" + classes + "\r\n");
    ClassificationWindow w(f.ctx);
    EXPECT_EQ(w.windowTitle(), QStringLiteral("批量vpk分类"));
    EXPECT_EQ(child<QLineEdit>(&w, "Text1")->text().toStdString(), classes);
    // sdk is the setting behind this box. Its folder is missing, so the box stays empty instead of
    // showing a dead path.
    EXPECT_EQ(child<QLineEdit>(&w, "Text3")->text(), QString());
    EXPECT_TRUE(child<QLineEdit>(&w, "Text1")->acceptDrops());
    EXPECT_TRUE(child<QLineEdit>(&w, "Text3")->acceptDrops());

    auto* combo = child<QComboBox>(&w, "Combo1");
    EXPECT_TRUE(combo->isEditable());
    ASSERT_EQ(combo->count(), 3);
    EXPECT_EQ(combo->itemText(0), QStringLiteral("不操作"));
    EXPECT_EQ(combo->itemText(1), QStringLiteral("删除重复"));
    EXPECT_EQ(combo->itemText(2), QStringLiteral("重命名重复"));
    // The order of the entries matters beyond their captions: the start test below picks its mode
    // by index.
    EXPECT_EQ(combo->currentIndex(), 0);

    auto* lookupTable = child<QCheckBox>(&w, "Check1");
    EXPECT_EQ(lookupTable->text(), QStringLiteral("使用对照表重命名分类文件夹"));
    EXPECT_FALSE(lookupTable->isChecked());
    EXPECT_EQ(child<QPushButton>(&w, "Command1")->text(), QStringLiteral("选择批量vpk目录"));
    EXPECT_EQ(child<QPushButton>(&w, "Command2")->text(), QStringLiteral("选择vpk分类目录"));
    EXPECT_EQ(child<QPushButton>(&w, "Command3")->text(), QStringLiteral("开始分类"));
    EXPECT_EQ(child<QLabel>(&w, "Label1")->text(), QStringLiteral("进度："));
    EXPECT_EQ(child<QLabel>(&w, "Label2")->text(), QStringLiteral("拖到或者选择目录"));
    EXPECT_EQ(child<QLabel>(&w, "Label3")->text(), QStringLiteral("拖到或者选择目录"));
    EXPECT_EQ(child<QLabel>(&w, "Label4")->text(), QStringLiteral("vpk重复"));
    EXPECT_FALSE(child<QLineEdit>(&w, "Text2")->hasFrame());
}

TEST(ClassificationWindowTest, FolderButtonsFillTheBoxAndStoreTheChoice) {
    test::UiFixture f;
    ClassificationWindow w(f.ctx);
    auto* sourceBox = child<QLineEdit>(&w, "Text3");
    sourceBox->setText("typed");
    // nullopt plays the user cancelling the folder dialog. That must give the message and leave
    // the typed text alone.
    f.dialogs.setNextDirectory(std::nullopt);
    child<QPushButton>(&w, "Command1")->click();
    EXPECT_EQ(f.dialogs.messages(), std::vector<std::string>{"您没有选择任何有效目录!"});
    EXPECT_EQ(sourceBox->text(), QStringLiteral("typed"));

    std::string vpks = f.dir.mkdir("包");
    std::string classes = f.dir.mkdir("classes");
    f.dialogs.setNextDirectory(vpks);
    child<QPushButton>(&w, "Command1")->click();
    f.dialogs.setNextDirectory(classes);
    child<QPushButton>(&w, "Command2")->click();
    EXPECT_EQ(sourceBox->text().toStdString(), vpks);
    EXPECT_EQ(child<QLineEdit>(&w, "Text1")->text().toStdString(), classes);
    // The pairing is crossed: Command1 fills Text3 and stores sdk, Command2 fills Text1 and stores
    // msys2. Swapping either pair would load the folders into the wrong boxes next time.
    EXPECT_EQ(settings::readSetting(f.app() + "/bin/Ver66.ini", "sdk"), vpks);
    EXPECT_EQ(settings::readSetting(f.app() + "/bin/Ver66.ini", "msys2"), classes);
}

TEST(ClassificationWindowTest, StartClassifiesWithTheWindowsSettingsAndIsOffWhileRunning) {
    test::UiFixture f;
    f.pump.sleep = false;
    ClassificationWindow w(f.ctx);
    std::string classes = f.dir.mkdir("classes");
    std::string sfo = test::appSfo("ABCD12345", "Some Game",
                                   {.contentId = "XY0001-ABCD12345_00-0000000000000000"});
    std::string vpk = f.dir / "in/Game.vpk";
    fs::makeDirs(f.dir / "in");
    test::writeZip(vpk, {{"sce_sys/param.sfo", sfo}});
    // The expected folder is built from three sources: XY matches the start of the content ID,
    // ABCD12345 is the title ID, and the rest is the lookup table's name. The colon of "Title:
    // Part 1" cannot stand in a Windows file name and appears here as a space, which with the
    // space after it makes two.
    fs::makeDirs(classes + "/XY/ABCD12345_Title  Part 1");
    // This copy occupies the target name, so the incoming Game.vpk counts as a duplicate although
    // its case differs.
    fs::copyFile(vpk, classes + "/XY/ABCD12345_Title  Part 1/GAME.VPK");
    // The window already exists at this point, so the test passes only if the table is read later
    // than construction.
    textfile::writeText(f.app() + "/bin/对照表.txt", "ABCD12345=Title: Part 1\r\n");

    child<QLineEdit>(&w, "Text1")->setText(q(classes));
    // The source box is given a single package here, not a folder.
    child<QLineEdit>(&w, "Text3")->setText(q(vpk));
    // Index 2 is 重命名重复, which is why the package should arrive under a new name.
    child<QComboBox>(&w, "Combo1")->setCurrentIndex(2);
    child<QCheckBox>(&w, "Check1")->setChecked(true);
    auto* startButton = child<QPushButton>(&w, "Command3");
    // One sighting of an enabled button turns this false for good. It would also stay true if the
    // progress text never changed, so the count of changes is checked as well.
    bool offWhileRunning = true;
    int progressShown = 0;
    QObject::connect(child<QLineEdit>(&w, "Text2"), &QLineEdit::textChanged, [&] {
        ++progressShown;
        offWhileRunning = offWhileRunning && !startButton->isEnabled();
        // Qt ignores click() on a disabled button. Were the button enabled, this would try to
        // start a second batch from inside the first.
        startButton->click();  // refused
    });
    startButton->click();
    test::finishBatch(&w);
    EXPECT_EQ(progressShown, 3);  // 处理中, 处理结束, emptied
    EXPECT_TRUE(offWhileRunning);
    EXPECT_TRUE(startButton->isEnabled());
    EXPECT_TRUE(fs::isFile(classes + "/XY/ABCD12345_Title  Part 1/GAME.VPK_0.vpk"));
    // The package is moved, not copied, so the source must be gone.
    EXPECT_FALSE(fs::exists(vpk));
    EXPECT_EQ(child<QLineEdit>(&w, "Text2")->text(), QString());
    EXPECT_EQ(f.dialogs.messages(), std::vector<std::string>{"1 个vpk处理完成"});

    // The batch's rows, where the user puts them.
    auto* report = child<QPushButton>(&w, "CommandReport");
    // Stops the test here, because clicking a disabled button would do nothing and the checks
    // below would fail for a misleading reason.
    ASSERT_TRUE(report->isEnabled());
    f.dialogs.saveFiles.push_back(f.dir / "classes.csv");
    report->click();
    EXPECT_EQ(f.dialogs.messages().back(), "报告已导出到 " + (f.dir / "classes.csv") + "（1 行）");
    EXPECT_NE(test::readFile(f.dir / "classes.csv").find("GAME.VPK_0.vpk"), std::string::npos);

    // An edited mode text that is none of the three leaves a duplicate alone.
    test::writeZip(vpk, {{"sce_sys/param.sfo", sfo}});
    // setEditText leaves the current index at 2, so this passes only if the window goes by the
    // text and not by the index.
    child<QComboBox>(&w, "Combo1")->setEditText(QStringLiteral("别的"));
    startButton->click();
    test::finishBatch(&w);
    EXPECT_TRUE(fs::isFile(vpk));
}

// A package left where it was opens the details by themselves, with a
// summary and a row of path, step and reason; the next batch clears them.
TEST(ClassificationWindowTest, PackagesLeftWhereTheyWereAreListed) {
    test::UiFixture f;
    f.pump.sleep = false;
    ClassificationWindow w(f.ctx);
    // isVisible() is true only when the parents are shown too, so the panel checks below need the
    // window on screen.
    w.show();
    std::string vpk = f.dir / "in/Game.vpk";
    fs::makeDirs(f.dir / "in");
    // Without a param.sfo the package cannot be classified, which produces the listed failure.
    test::writeZip(vpk, {{"eboot.bin", "no param.sfo here"}});
    child<QLineEdit>(&w, "Text1")->setText(q(f.dir.mkdir("classes")));
    child<QLineEdit>(&w, "Text3")->setText(q(vpk));
    auto* panel = child<QWidget>(&w, "detailsPanel");
    EXPECT_TRUE(panel->isHidden());
    child<QPushButton>(&w, "Command3")->click();
    test::finishBatch(&w);
    EXPECT_TRUE(panel->isVisible());
    EXPECT_TRUE(child<QToolButton>(&w, "detailsButton")->isChecked());
    EXPECT_EQ(child<QLabel>(&w, "detailsSummary")->text(), QStringLiteral("1 个文件留在原处"));
    auto* list = child<QTreeWidget>(&w, "detailsList");
    EXPECT_TRUE(list->isVisible());
    // An assertion, because topLevelItem(0) returns null for an empty list and the next checks
    // dereference it.
    ASSERT_EQ(list->topLevelItemCount(), 1);
    // The path as the system writes it.
    EXPECT_EQ(list->topLevelItem(0)->text(0), q(platform::displayPath(vpk)));
    EXPECT_EQ(list->topLevelItem(0)->toolTip(0), q(platform::displayPath(vpk)));
    EXPECT_EQ(list->topLevelItem(0)->text(1), QStringLiteral("读取param.sfo"));
    // The reason must be present, but its wording is left open.
    EXPECT_FALSE(list->topLevelItem(0)->text(2).isEmpty());

    // Replaces the package at the same path, so the source box still fits and the second batch has
    // nothing to list.
    test::writeZip(vpk, {{"sce_sys/param.sfo", test::appSfo("ABCD12345", "Some Game")}});
    child<QPushButton>(&w, "Command3")->click();
    test::finishBatch(&w);
    EXPECT_TRUE(panel->isHidden());
    EXPECT_EQ(list->topLevelItemCount(), 0);
}

}  // namespace
}  // namespace kestrow::classify
