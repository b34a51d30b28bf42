// A running batch goes on whatever the windows show, and its keys do what
// they say: a modal dialog opened in another window does not hold it up,
// starting it moves the focus to 停止 and nowhere else, Esc stops it.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QDialog>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include "check/ui/check_window.h"
#include "classify/ui/classification_window.h"
#include "convert/ui/conversion_window.h"
#include "fixtures/sfo_builder.h"
#include "fixtures/vpk_builder.h"
#include "platform/qt/qt_platform.h"
#include "services/fs.h"
#include "titles/ui/title_window.h"
#include "ui/ui_fixture.h"

namespace kestrow {
namespace {

using test::child;

QString q(const std::string& s) { return QString::fromStdString(s); }

// count games in f.dir/src, each with an eboot.bin of moduleBytes bytes (the
// module scan reads them in blocks, asking the pump between them).
void writeGames(test::UiFixture& f, int count, std::size_t moduleBytes = 4096) {
    f.dir.mkdir("src");
    for (int i = 0; i < count; ++i) {
        const std::string id = "PCSE0000" + std::to_string(i);
        test::writeZip(f.dir / ("src/G" + std::to_string(i) + ".vpk"),
                       {{"eboot.bin", test::moduleBytes(moduleBytes)},
                        {"sce_sys/param.sfo", test::appSfo(id, "Game " + id)}});
    }
}

// The title tool's folder picker (a real, application-modal Qt dialog) is
// opened while a conversion runs and left open: the conversion goes on to
// its end under it. When the batch's waits ran dialogs inside them, the
// batch stood still until the picker closed.
TEST(LiveBatchTest, AModalDialogInAnotherWindowDoesNotHoldUpABatch) {
    test::UiFixture f;
    constexpr int kGames = 6;
    writeGames(f, kGames, std::size_t{64} << 10);
    convert::ConversionWindow conversion(f.ctx);
    conversion.show();
    child<QLineEdit>(&conversion, "Text1")->setText(q(f.dir.mkdir("save")));
    child<QLineEdit>(&conversion, "Text3")->setText(q(f.dir / "src"));
    child<QCheckBox>(&conversion, "Check10")->setChecked(true);  // the module scan asks the pump
    auto* conversionBatch = conversion.findChild<ui::BatchThread*>("batchThread");

    ui::AppContext titleCtx = f.ctx;
    platform::QtDialogs realDialogs;
    titleCtx.platform.dialogs = &realDialogs;
    titles::TitleWindow titleWindow(titleCtx);
    titleWindow.show();

    // At the conversion's first turn of the pump, the picker is opened (from
    // the event loop, as a user's click would be, not inside the pump).
    bool opened = false;
    f.pump.onEvents = [&] {
        if (std::exchange(opened, true)) return;
        QTimer::singleShot(0, [&] { child<QPushButton>(&titleWindow, "Command2")->click(); });
    };
    bool runningWhenShown = false, endedUnderDialog = false;
    int dialogsSeen = 0;
    QTimer poll;
    poll.setInterval(5);
    QObject::connect(&poll, &QTimer::timeout, [&] {
        auto* d = qobject_cast<QDialog*>(QApplication::activeModalWidget());
        if (!d || !d->isVisible()) return;
        if (++dialogsSeen == 1) runningWhenShown = conversionBatch->running();
        if (d->windowTitle() != QStringLiteral("选择文加夹:")) {
            d->reject();  // what follows the cancelled pick
            return;
        }
        if (!conversionBatch->running()) {
            endedUnderDialog = true;
            d->reject();
        }
    });
    poll.start();
    // Nothing should hold the picker open past the batch; should the batch
    // stand still, this ends the test's wait.
    QTimer::singleShot(30000, [] {
        if (auto* d = qobject_cast<QDialog*>(QApplication::activeModalWidget())) d->reject();
    });
    child<QPushButton>(&conversion, "Command3")->click();
    test::finishBatch(&conversion);
    test::finishBatch(&titleWindow);
    poll.stop();
    f.pump.onEvents = nullptr;

    EXPECT_TRUE(opened);
    EXPECT_TRUE(runningWhenShown) << "the picker came up after the batch had ended";
    EXPECT_TRUE(endedUnderDialog);
    EXPECT_EQ(f.dialogs.messages(),
              std::vector<std::string>{std::to_string(kGames) + " 个vpk处理完成"});
    for (int i = 0; i < kGames; ++i)
        EXPECT_TRUE(fs::isDir(f.dir / ("save/G" + std::to_string(i)))) << i;
}

// Two tools' batches at once: the classification started while the
// conversion runs ends on its own, and the conversion still ends whole.
TEST(LiveBatchTest, TwoToolsBatchesRunSideBySide) {
    test::UiFixture f;
    constexpr int kGames = 4;
    writeGames(f, kGames, std::size_t{64} << 10);
    f.dir.mkdir("other");
    for (int i = 0; i < 3; ++i)
        test::writeZip(f.dir / ("other/V" + std::to_string(i) + ".vpk"),
                       {{"sce_sys/param.sfo", test::appSfo("PCSE0010" + std::to_string(i), "V")},
                        {"eboot.bin", "SCE"}});
    convert::ConversionWindow conversion(f.ctx);
    child<QLineEdit>(&conversion, "Text1")->setText(q(f.dir.mkdir("save")));
    child<QLineEdit>(&conversion, "Text3")->setText(q(f.dir / "src"));
    child<QCheckBox>(&conversion, "Check10")->setChecked(true);
    classify::ClassificationWindow classification(f.ctx);
    child<QLineEdit>(&classification, "Text1")->setText(q(f.dir.mkdir("classes")));
    child<QLineEdit>(&classification, "Text3")->setText(q(f.dir / "other"));
    auto* conversionBatch = conversion.findChild<ui::BatchThread*>("batchThread");
    auto* classificationBatch = classification.findChild<ui::BatchThread*>("batchThread");

    bool started = false, conversionRanMeanwhile = false;
    f.pump.onEvents = [&] {
        if (std::exchange(started, true)) return;
        QTimer::singleShot(0, [&] { child<QPushButton>(&classification, "Command3")->click(); });
    };
    child<QPushButton>(&conversion, "Command3")->click();
    test::serveUntil([&] { return started && !classificationBatch->running(); });
    conversionRanMeanwhile = conversionBatch->running();
    test::finishBatch(&conversion);
    test::finishBatch(&classification);
    f.pump.onEvents = nullptr;

    EXPECT_TRUE(conversionRanMeanwhile) << "the classification waited for the conversion";
    const auto messages = f.dialogs.messages();
    EXPECT_EQ(std::count(messages.begin(), messages.end(), "3 个vpk处理完成"), 1);
    EXPECT_EQ(std::count(messages.begin(), messages.end(),
                         std::to_string(kGames) + " 个vpk处理完成"),
              1);
}

// Tab to 开始转换, Space: the batch starts with the focus on 停止, so the
// next key types into no box; Esc stops the batch, which says so, and the
// focus goes back to the start button.
TEST(LiveBatchTest, StartingMovesTheFocusToStopAndEscStops) {
    test::UiFixture f;
    writeGames(f, 3, std::size_t{64} << 10);
    convert::ConversionWindow w(f.ctx);
    w.show();
    QApplication::setActiveWindow(&w);
    ASSERT_TRUE(QTest::qWaitForWindowActive(&w));
    const QString save = q(f.dir.mkdir("save"));
    auto* saveBox = child<QLineEdit>(&w, "Text1");
    saveBox->setText(save);
    child<QLineEdit>(&w, "Text3")->setText(q(f.dir / "src"));
    child<QCheckBox>(&w, "Check10")->setChecked(true);
    auto* start = child<QPushButton>(&w, "Command3");
    auto* stop = child<QPushButton>(&w, "CommandStop");
    start->setFocus(Qt::TabFocusReason);

    QWidget* focusedWhileRunning = nullptr;
    bool selected = true;
    f.pump.onEvents = [&] {
        if (focusedWhileRunning) return;
        focusedWhileRunning = QApplication::focusWidget();
        selected = saveBox->hasSelectedText();
        QTest::keyClick(focusedWhileRunning, Qt::Key_X);
        QTest::keyClick(focusedWhileRunning, Qt::Key_Escape);
    };
    QTest::keyClick(start, Qt::Key_Space);
    test::finishBatch(&w);
    f.pump.onEvents = nullptr;

    EXPECT_EQ(focusedWhileRunning, stop);
    EXPECT_FALSE(selected);
    EXPECT_EQ(saveBox->text(), save);
    ASSERT_FALSE(f.dialogs.messages().empty());
    EXPECT_EQ(f.dialogs.messages().back().rfind("已停止：", 0), 0u) << f.dialogs.messages().back();
    EXPECT_EQ(QApplication::focusWidget(), start);
    // The bar says the batch stopped, with no speed nor time left.
    EXPECT_EQ(child<QProgressBar>(&w, "progressBar")->format(), QStringLiteral("%p%  已停止"));
}

// Esc presses each batch window's 停止 while a batch runs, and only then.
TEST(LiveBatchTest, EscPressesStopInEveryBatchWindow) {
    struct Case {
        const char* name;
        std::function<QWidget*(test::UiFixture&)> make;
        const char* stop;
    };
    const Case cases[] = {
        {"Form1",
         [](test::UiFixture& f) -> QWidget* { return new convert::ConversionWindow(f.ctx); },
         "CommandStop"},
        {"Form5",
         [](test::UiFixture& f) -> QWidget* { return new classify::ClassificationWindow(f.ctx); },
         "CommandStop"},
        {"Form3", [](test::UiFixture& f) -> QWidget* { return new titles::TitleWindow(f.ctx); },
         "CommandStop"},
        {"checkWindow",
         [](test::UiFixture& f) -> QWidget* { return new check::CheckWindow(f.ctx); },
         "checkStopButton"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::UiFixture f;
        std::unique_ptr<QWidget> w(c.make(f));
        w->show();
        QApplication::setActiveWindow(w.get());
        ASSERT_TRUE(QTest::qWaitForWindowActive(w.get()));
        auto* stop = child<QPushButton>(w.get(), c.stop);
        int clicks = 0;
        QObject::connect(stop, &QPushButton::clicked, [&] { ++clicks; });
        QTest::keyClick(w.get(), Qt::Key_Escape);  // idle: nothing to stop
        EXPECT_EQ(clicks, 0);
        stop->setEnabled(true);  // as a running batch has it
        QTest::keyClick(QApplication::focusWidget() ? QApplication::focusWidget() : w.get(),
                        Qt::Key_Escape);
        EXPECT_EQ(clicks, 1);
        stop->setEnabled(false);
    }
}

}  // namespace
}  // namespace kestrow
