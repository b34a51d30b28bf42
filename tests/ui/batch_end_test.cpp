// How the batch windows end: a stopped batch says so and lists what it never
// started, files that ended early are shown at once and cleared by the next
// batch, and a PSP save folder that does not exist is asked about first.
#include <gtest/gtest.h>

#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTreeWidget>

#include "convert/ui/conversion_window.h"
#include "fixtures/sfo_builder.h"
#include "fixtures/vpk_builder.h"
#include "platform/path_rules.h"
#include "scan/ui/scanner_window.h"
#include "services/fs.h"
#include "titles/ui/title_window.h"
#include "ui/ui_fixture.h"

namespace kestrow {
namespace {

using test::child;

QString q(const std::string& s) { return QString::fromStdString(s); }

// Makes the parent folders first, so rel may name a subfolder such as src/sub that is not there
// yet. The path comes back so that a test can look for it in the window's list.
std::string writeGame(test::UiFixture& f, const std::string& rel, const std::string& id) {
    std::string path = f.dir / rel;
    fs::makeDirs(fs::parentOf(path));
    test::writeZip(path, {{"eboot.bin", std::string(4096, 'e')},
                          {"sce_sys/param.sfo", test::appSfo(id, "Game " + id)}});
    return path;
}

// Presses stop from inside the run, then starts a second batch in the same window to see that
// nothing of the stopped one lingers. The three packages give one interrupted and two never
// started.
TEST(BatchEndTest, AStoppedConversionSaysSoAndListsWhatNeverStarted) {
    test::UiFixture f;
    const std::string a = writeGame(f, "src/A.vpk", "PCSE00001");
    const std::string b = writeGame(f, "src/B.vpk", "PCSE00002");
    const std::string c = writeGame(f, "src/sub/C.vpk", "PCSE00003");
    convert::ConversionWindow w(f.ctx);
    w.show();
    child<QLineEdit>(&w, "Text1")->setText(q(f.dir.mkdir("save")));
    child<QLineEdit>(&w, "Text3")->setText(q(f.dir / "src"));
    // The stop button, pressed as the first package starts.
    auto* stop = child<QPushButton>(&w, "CommandStop");
    // The slot runs directly within the change of the status text, so the click reaches the batch
    // while it is still announcing the package, whatever the machine's speed. The connection is
    // kept so that it can be cut after the first run; left in place it would stop the second batch
    // too.
    auto pressStop = QObject::connect(child<QLineEdit>(&w, "Text2"), &QLineEdit::textChanged,
                                      [&](const QString& status) {
                                          if (status.endsWith(QStringLiteral("处理中")))
                                              stop->click();
                                      });
    child<QPushButton>(&w, "Command3")->click();
    test::finishBatch(&w);
    QObject::disconnect(pressStop);

    // The package in hand when stop was pressed counts as interrupted, not as done, so the message
    // and the boxes stay at 0 of 3.
    EXPECT_EQ(f.dialogs.messages(), std::vector<std::string>{"已停止：0 个vpk处理完成"});
    EXPECT_EQ(child<QLineEdit>(&w, "Text2")->text(), QStringLiteral("已停止：已处理 0/3 个文件"));
    EXPECT_EQ(child<QLineEdit>(&w, "Text4")->text(), QStringLiteral("0/3"));
    EXPECT_LT(child<QProgressBar>(&w, "progressBar")->value(),
              child<QProgressBar>(&w, "progressBar")->maximum());
    auto* list = child<QTreeWidget>(&w, "detailsList");
    EXPECT_TRUE(list->isVisible());
    // An assertion, since the rows are read by index below: row 0 is the interrupted package, rows
    // 1 and 2 are those never started.
    ASSERT_EQ(list->topLevelItemCount(), 3);
    EXPECT_EQ(list->topLevelItem(0)->text(2), QStringLiteral("已停止，未完成的文件夹已删除"));
    QStringList neverStarted;
    for (int i = 1; i < 3; ++i) {
        EXPECT_EQ(list->topLevelItem(i)->text(1), QStringLiteral("未开始"));
        neverStarted << list->topLevelItem(i)->text(0);
    }
    // The paths as the system writes them.
    const auto shown = [](const std::string& path) { return q(platform::displayPath(path)); };
    // C lies in the subfolder and must still be waiting, so the interrupted package is A or B.
    // Which of those two comes first is left open; the other one must be listed.
    EXPECT_TRUE(neverStarted.contains(shown(c)));
    EXPECT_TRUE(neverStarted.contains(shown(a)) || neverStarted.contains(shown(b)));
    EXPECT_EQ(child<QLabel>(&w, "detailsSummary")->text(),
              QStringLiteral("3 个文件未完成：1 个被停止中断，2 个未开始"));

    // The next batch starts with the list cleared and runs to its end.
    f.pump.onEvents = [&] { EXPECT_EQ(list->topLevelItemCount(), 0); };
    f.dialogs.shown.clear();
    child<QPushButton>(&w, "Command3")->click();
    test::finishBatch(&w);
    f.pump.onEvents = nullptr;
    // All three again: the interrupted package's partial folder was deleted, so it is converted
    // anew with the other two.
    EXPECT_EQ(f.dialogs.messages(), std::vector<std::string>{"3 个vpk处理完成"});
    EXPECT_EQ(child<QLineEdit>(&w, "Text2")->text(), QString());
    EXPECT_TRUE(child<QWidget>(&w, "detailsPanel")->isHidden());
}

// Runs once for No and once for Yes, with a fresh fixture each time so that neither run sees the
// other's folders or messages.
TEST(BatchEndTest, AMissingSaveFolderIsNamedBeforeTheBatch) {
    for (bool yes : {false, true}) {
        SCOPED_TRACE(yes ? "Yes" : "No");
        test::UiFixture f;
        writeGame(f, "src/A.vpk", "PCSE00001");
        const std::string save = f.dir / "card/save";
        convert::ConversionWindow w(f.ctx);
        child<QLineEdit>(&w, "Text1")->setText(q(save));
        child<QLineEdit>(&w, "Text3")->setText(q(f.dir / "src"));
        f.dialogs.setNextAnswer(yes);
        child<QPushButton>(&w, "Command3")->click();
        test::finishBatch(&w);
        ASSERT_FALSE(f.dialogs.shown.empty());
        EXPECT_EQ(f.dialogs.shown[0].kind, "yesno");
        EXPECT_NE(f.dialogs.shown[0].text.find(platform::displayPath(save)), std::string::npos);
        EXPECT_EQ(fs::isDir(save), yes);
        // After No this list is empty although a question was shown, because messages() leaves out
        // the yes/no kind; shown holds it.
        EXPECT_EQ(f.dialogs.messages(),
                  yes ? std::vector<std::string>{"1 个vpk处理完成"} : std::vector<std::string>{});
        EXPECT_EQ(child<QLineEdit>(&w, "Text4")->text(), yes ? QStringLiteral("1/1") : QString());
    }
}

TEST(BatchEndTest, StoppedScansAndTitleRecordsSaySo) {
    test::UiFixture f;
    for (int i = 0; i < 3; ++i) {
        f.dir.write("mods/m" + std::to_string(i) + "/eboot.bin", std::string(64, 'x'));
        f.dir.write("saves/s" + std::to_string(i) + "/param.sfo",
                    test::appSfo("PCSE0000" + std::to_string(i), "G"));
    }
    {
        scan::ScannerWindow w(f.ctx);
        auto* stop = child<QPushButton>(&w, "CommandStop");
        // Stop is clicked in the first round of events that finds it enabled, so the test needs no
        // timing of its own.
        f.pump.onEvents = [&] {
            if (stop->isEnabled()) stop->click();
        };
        f.dialogs.setNextDirectory(f.dir / "mods");
        child<QPushButton>(&w, "Command1")->click();
        test::finishBatch(&w);
        ASSERT_EQ(f.dialogs.messages().size(), 1u);
        EXPECT_EQ(f.dialogs.messages()[0].rfind("已停止：已扫描 ", 0), 0u)
            << f.dialogs.messages()[0];
        EXPECT_EQ(child<QLineEdit>(&w, "Text3")->text(), QStringLiteral("已停止"));
    }
    f.dialogs.shown.clear();
    {
        titles::TitleWindow w(f.ctx);
        auto* stop = child<QPushButton>(&w, "CommandStop");
        f.pump.onEvents = [&] {
            if (stop->isEnabled()) stop->click();
        };
        f.dialogs.setNextDirectory(f.dir / "saves");
        child<QPushButton>(&w, "Command2")->click();
        test::finishBatch(&w);
        EXPECT_EQ(f.dialogs.messages(), std::vector<std::string>{"已停止：0 个param.sfo记录完成"});
    }
    // The handler still refers to the title window's button, which went with the block above, so
    // it is dropped here.
    f.pump.onEvents = nullptr;
}

}  // namespace
}  // namespace kestrow
