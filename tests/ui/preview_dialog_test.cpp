// The conversion's preview as a user meets it: it fits the screen at any
// size and scale, names each package's file, sorts 检查 by how bad the
// grade is, says what it did not read, and 先检查 runs the health check on
// the packages it shows.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDialog>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QScrollBar>
#include <QTableWidget>

#include "app/ui/main_menu.h"
#include "check/ui/check_window.h"
#include "convert/preview.h"
#include "convert/ui/conversion_window.h"
#include "convert/ui/preview_dialog.h"
#include "fixtures/sfo_builder.h"
#include "fixtures/vpk_builder.h"
#include "services/fs.h"
#include "ui/ui_fixture.h"
#include "ui/widgets.h"

namespace kestrow::convert {
namespace {

using test::child;

QString q(const std::string& s) { return QString::fromStdString(s); }

// Packages of every grade, one with a long name and a long reason.
BatchPlan planOf(test::UiFixture& f) {
    f.dir.mkdir("src");
    test::writeZip(f.dir / "src/OK.vpk", {{"sce_sys/param.sfo", test::appSfo("PCSE00001", "Fine")},
                                          {"eboot.bin", "SCE"}});
    test::writeZip(f.dir / "src/BAD.vpk",
                   {{"sce_sys/param.sfo", test::appSfo("PCSE01", "Bad")}, {"eboot.bin", "SCE"}});
    test::writeZip(f.dir / ("src/" + std::string(60, 'L') + " 一个名字很长的游戏包.vpk"),
                   {{"sce_sys/param.sfo", test::appSfo("PCSE00003", std::string(120, 'T'))}});
    f.dir.write("src/BROKEN.vpk", "not a zip at all");
    ConversionOptions o;
    o.saveRoot = f.dir.mkdir("save");
    o.sourceFolder = f.dir / "src";
    return planBatch(o, f.platform);
}

// At 1024×600, and the same screen at scale 2 (512×300 of Qt's own
// pixels), and 1280×900 at scale 2: the preview lies within the room, its
// buttons inside it, no column runs off to the side.
TEST(PreviewDialogTest, FitsTheScreenAtAnySizeAndScale) {
    test::UiFixture f;
    const BatchPlan plan = planOf(f);
    for (const QRect area :
         {QRect(0, 0, 1024, 600), QRect(0, 0, 512, 300), QRect(0, 0, 640, 450)}) {
        SCOPED_TRACE(std::to_string(area.width()) + "x" + std::to_string(area.height()));
        PreviewDialog dialog(plan, nullptr, true);
        dialog.show();
        ui::keepOnScreen(&dialog, area);
        QApplication::processEvents();
        EXPECT_TRUE(area.contains(dialog.frameGeometry()))
            << dialog.width() << "x" << dialog.height();
        for (const char* name :
             {"previewStartButton", "previewCloseButton", "previewCheckButton"}) {
            auto* b = child<QPushButton>(&dialog, name);
            ASSERT_NE(b, nullptr);
            const QRect at(b->mapTo(&dialog, QPoint(0, 0)), b->size());
            EXPECT_TRUE(dialog.rect().contains(at)) << name;
        }
        auto* table = child<QTableWidget>(&dialog, "previewTable");
        EXPECT_FALSE(table->horizontalScrollBar()->isVisible());
        QString widths;
        for (int c = 0; c < table->columnCount(); ++c)
            widths += QString::number(table->columnWidth(c)) + " ";
        EXPECT_LE(table->horizontalHeader()->length(), table->viewport()->width())
            << widths.toStdString();
    }
}

// The 文件 column names each package; 检查 sorts by grade, worst last (a
// package the batch fails on is worse than an error), and says which
// grades were given without the data.
TEST(PreviewDialogTest, NamesTheFileAndSortsTheGradeBySeverity) {
    test::UiFixture f;
    const BatchPlan plan = planOf(f);
    PreviewDialog dialog(plan, nullptr, false);
    auto* table = child<QTableWidget>(&dialog, "previewTable");
    int fileColumn = -1, gradeColumn = -1;
    for (int c = 0; c < table->columnCount(); ++c) {
        const QString header = table->horizontalHeaderItem(c)->text();
        if (header == QStringLiteral("文件")) fileColumn = c;
        if (header == QStringLiteral("检查")) gradeColumn = c;
    }
    ASSERT_GE(fileColumn, 0);
    ASSERT_GE(gradeColumn, 0);
    QStringList files;
    for (int r = 0; r < table->rowCount(); ++r) files << table->item(r, fileColumn)->text();
    EXPECT_TRUE(files.contains(QStringLiteral("OK.vpk"))) << files.join(",").toStdString();
    EXPECT_TRUE(files.contains(QStringLiteral("BROKEN.vpk")));

    table->sortByColumn(gradeColumn, Qt::AscendingOrder);
    QStringList grades;
    for (int r = 0; r < table->rowCount(); ++r) grades << table->item(r, gradeColumn)->text();
    // Text order would put 正常 after 警告 and 错误 (by their code points).
    EXPECT_EQ(grades, (QStringList{QStringLiteral("正常（未校验数据）"), QStringLiteral("错误"),
                                   QStringLiteral("错误"), QString()}))
        << grades.join(",").toStdString();
    EXPECT_TRUE(
        child<QLabel>(&dialog, "previewSummary")->text().contains(QStringLiteral("未校验数据")));
    EXPECT_EQ(dialog.findChild<QPushButton*>("previewCheckButton"), nullptr);  // no check at hand
}

// 先检查 closes the preview and runs the health check on the packages it
// showed, against the conversion's save root; nothing is converted.
TEST(PreviewDialogTest, CheckFirstRunsTheHealthCheckOnThePreviewedPackages) {
    test::UiFixture f;
    f.dir.mkdir("src");
    test::writeZip(f.dir / "src/A.vpk",
                   {{"sce_sys/param.sfo", test::appSfo("PCSE00001", "A")}, {"eboot.bin", "SCE"}});
    test::writeZip(f.dir / "src/NOEBOOT.vpk",
                   {{"sce_sys/param.sfo", test::appSfo("PCSE00002", "B")}});
    app::MainMenu menu(f.ctx);
    auto* w = qobject_cast<ConversionWindow*>(menu.showTool("Form1"));
    ASSERT_NE(w, nullptr);
    const std::string save = f.dir.mkdir("save");
    child<QLineEdit>(w, "Text1")->setText(q(save));
    child<QLineEdit>(w, "Text3")->setText(q(f.dir / "src"));
    child<QPushButton>(w, "CommandPreview")->click();
    test::finishBatch(w);
    auto* dialog = w->findChild<QDialog*>("previewDialog");
    ASSERT_NE(dialog, nullptr);
    child<QPushButton>(dialog, "previewCheckButton")->click();

    auto* check = qobject_cast<check::CheckWindow*>(menu.toolWindow("checkWindow"));
    ASSERT_NE(check, nullptr);
    EXPECT_TRUE(check->isVisible());
    test::finishBatch(check);
    auto* rows = child<QListWidget>(check, "checkResultList");
    ASSERT_EQ(rows->count(), 2);
    EXPECT_EQ(child<QLineEdit>(check, "checkSaveRootBox")->text(), q(save));
    EXPECT_EQ(f.dialogs.messages().back(), "2 个包检查完成，1 个有问题");
    EXPECT_EQ(fs::listNames(save), std::vector<std::string>{});
    menu.close();
}

}  // namespace
}  // namespace kestrow::convert
