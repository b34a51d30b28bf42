// What a batch window shows around its batch: it looks busy only while the
// batch runs (not behind a message that refuses the start, nor while a
// folder is being picked), a source that names nothing is said, the keys a
// user tries do what the buttons do, and every box has a name for screen
// readers.
#include <gtest/gtest.h>

#include <QApplication>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTest>
#include <functional>
#include <memory>

#include "app/ui/main_menu.h"
#include "fixtures/sfo_builder.h"
#include "fixtures/vpk_builder.h"
#include "platform/path_rules.h"
#include "services/fs.h"
#include "ui/ui_fixture.h"

namespace kestrow::app {
namespace {

using test::child;

// Creates tool windows by name through createToolWindow, works their controls as a user would, and
// reads back the recorded dialogs, the list and text boxes and the buttons' state. The largest
// test runs a table of cases: each prepares its window, and callbacks on the dialogs and the event
// pump sample the start and stop buttons while the start click is still being handled. Answers to
// folder dialogs have to be queued before the click or key that opens them. The other tests cover
// Enter, Esc, leftovers of an earlier scan and accessible names.
QString q(const std::string& s) { return QString::fromStdString(s); }

struct Buttons {
    const char* start;
    const char* stop;
};

// A window not listed here falls through to Command3, so a case for a window with other button
// names needs its own line.
Buttons buttonsOf(const QString& window) {
    if (window == "Form8") return {"Command1", "CommandStop"};
    if (window == "Form3") return {"Command2", "CommandStop"};
    if (window == "checkWindow") return {"checkStartButton", "checkStopButton"};
    return {"Command3", "CommandStop"};  // Form1, Form5
}

// The buttons' look ("start on, stop off" or the other way) each time a
// dialog opens and each time the batch waits live.
struct Looks {
    // atDialogs must match the expected dialogs one for one; the number of whileRunning samples
    // depends on timing, so only their content is compared.
    std::vector<std::string> atDialogs, whileRunning;
};

std::string lookOf(QWidget* w, Buttons b) {
    const bool start = child<QPushButton>(w, b.start)->isEnabled();
    const bool stop = child<QPushButton>(w, b.stop)->isEnabled();
    // Both buttons on or both off gives "mixed", which no check accepts.
    return start && !stop ? "idle" : !start && stop ? "busy" : "mixed";
}

TEST(WindowStatesTest, AWindowLooksBusyOnlyWhileItsBatchRuns) {
    struct Case {
        const char* name;
        const char* window;
        // Fills the boxes; returns the dialogs the start shows, in order.
        std::function<std::vector<std::string>(test::UiFixture&, QWidget*)> prepare;
        bool runs;  // a batch runs (and moves the bar)
    };
    auto setText = [](QWidget* w, const char* box, const std::string& text) {
        child<QLineEdit>(w, box)->setText(q(text));
    };
    // Small packages: a batch may end before its first live wait, and the
    // window must still look busy for as long as it runs. Each its own
    // TITLE_ID (a clash would add warnings).
    int games = 0;
    auto game = [&games](test::UiFixture& f, const std::string& rel, std::size_t size) {
        const std::string path = f.dir / rel;
        fs::makeDirs(fs::parentOf(path));
        const std::string id = "PCSE0000" + std::to_string(++games % 10);
        test::writeZip(path,
                       {{"eboot.bin", std::string(size, 'e')},
                        {"sce_sys/param.sfo", test::appSfo(id, "Game")}},
                       test::ZipMethod::Store);
    };
    const Case cases[] = {
        {"conversion without a save root", "Form1",
         [&](test::UiFixture&, QWidget* w) {
             setText(w, "Text1", "");
             return std::vector<std::string>{"没有设置psp存档目录!"};
         },
         false},
        {"conversion of two dropped folders run together", "Form1",
         [&](test::UiFixture& f, QWidget* w) {
             const std::string a = f.dir.mkdir("a"), b = f.dir.mkdir("b");
             setText(w, "Text1", f.dir.mkdir("save"));
             setText(w, "Text3", a + b);
             return std::vector<std::string>{"找不到 " + platform::displayPath(a + b)};
         },
         false},
        {"conversion that runs", "Form1",
         [&](test::UiFixture& f, QWidget* w) {
             game(f, "src/GAME.vpk", std::size_t{64} << 10);
             setText(w, "Text1", f.dir.mkdir("save"));
             setText(w, "Text3", f.dir / "src");
             return std::vector<std::string>{"1 个vpk处理完成"};
         },
         true},
        {"classification without its folder", "Form5",
         [&](test::UiFixture&, QWidget* w) {
             setText(w, "Text1", "");
             return std::vector<std::string>{"没有设置选择vpk分类目录!"};
         },
         false},
        {"classification of a folder that is not there", "Form5",
         [&](test::UiFixture& f, QWidget* w) {
             setText(w, "Text1", f.dir.mkdir("classes"));
             setText(w, "Text3", f.dir / "gone");
             return std::vector<std::string>{"找不到 " + platform::displayPath(f.dir / "gone")};
         },
         false},
        {"scanner while its folder is picked", "Form8",
         [&](test::UiFixture& f, QWidget*) {
             f.dialogs.setNextDirectory(std::nullopt);
             return std::vector<std::string>{"选择文加夹:", "您没有选择任何有效目录!"};
         },
         false},
        {"title records while the folder is picked", "Form3",
         [&](test::UiFixture& f, QWidget*) {
             f.dialogs.setNextDirectory(std::nullopt);
             return std::vector<std::string>{"选择文加夹:", "您没有选择任何有效目录!"};
         },
         false},
        {"health check of a folder that is not there", "checkWindow",
         [&](test::UiFixture& f, QWidget* w) {
             setText(w, "checkSourceBox", f.dir / "gone");
             return std::vector<std::string>{"找不到 " + platform::displayPath(f.dir / "gone")};
         },
         false},
        {"health check that runs", "checkWindow",
         [&](test::UiFixture& f, QWidget* w) {
             for (int i = 0; i < 8; ++i)
                 game(f, "src/G" + std::to_string(i) + ".vpk", std::size_t{8} << 10);
             setText(w, "checkSourceBox", f.dir / "src");
             return std::vector<std::string>{"8 个包检查完成，0 个有问题"};
         },
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::UiFixture f;
        std::unique_ptr<QWidget> w(createToolWindow(c.window, f.ctx));
        ASSERT_TRUE(w);
        const Buttons b = buttonsOf(c.window);
        const std::vector<std::string> expected = c.prepare(f, w.get());
        Looks looks;
        f.dialogs.onShow = [&](const test::Shown&) {
            looks.atDialogs.push_back(lookOf(w.get(), b));
        };
        f.pump.onWait = [&](int) { looks.whileRunning.push_back(lookOf(w.get(), b)); };
        f.pump.onEvents = [&] { looks.whileRunning.push_back(lookOf(w.get(), b)); };
        // The bar moves only while a batch runs, whether or not the batch
        // happened to wait live on the way: the window's look is taken then
        // too, so a batch that runs always shows it, however fast it ends.
        for (auto* bar : w->findChildren<QProgressBar*>())
            QObject::connect(bar, &QProgressBar::valueChanged, w.get(),
                             [&] { looks.whileRunning.push_back(lookOf(w.get(), b)); });
        child<QPushButton>(w.get(), b.start)->click();
        test::finishBatch(w.get());

        std::vector<std::string> texts;
        for (const auto& s : f.dialogs.shown) texts.push_back(s.text);
        EXPECT_EQ(texts, expected);
        EXPECT_EQ(looks.atDialogs, std::vector<std::string>(expected.size(), "idle"));
        if (c.runs) {
            ASSERT_FALSE(looks.whileRunning.empty());
            EXPECT_EQ(looks.whileRunning,
                      std::vector<std::string>(looks.whileRunning.size(), "busy"));
        }
        EXPECT_EQ(lookOf(w.get(), b), "idle");
    }
}

TEST(WindowStatesTest, EnterInTheTitleRecordBoxStartsAsTheButtonDoes) {
    test::UiFixture f;
    std::unique_ptr<QWidget> w(createToolWindow("Form3", f.ctx));
    const std::string saves = f.dir.mkdir("saves");
    f.dir.write("saves/PCSE00001/param.sfo", test::appSfo("PCSE00001", "Game"));
    auto* box = child<QLineEdit>(w.get(), "Text3");
    box->setText(q(saves));
    f.dialogs.setNextDirectory(saves);
    QTest::keyClick(box, Qt::Key_Return);
    test::finishBatch(w.get());
    EXPECT_EQ(f.dialogs.folderStarts, std::vector<std::string>{saves});
    EXPECT_EQ(f.dialogs.messages(), std::vector<std::string>{"1 个param.sfo记录完成"});
}

TEST(WindowStatesTest, EscClosesTheSkinWindow) {
    test::UiFixture f;
    std::unique_ptr<QWidget> w(createToolWindow("pifu", f.ctx));
    w->show();
    QApplication::setActiveWindow(w.get());
    // Until the window is active the application may have no focus widget; the key then goes to
    // the window itself.
    ASSERT_TRUE(QTest::qWaitForWindowActive(w.get()));
    QTest::keyClick(QApplication::focusWidget() ? QApplication::focusWidget() : w.get(),
                    Qt::Key_Escape);
    // The window is still read after Esc, so closing it must hide it and not delete it.
    EXPECT_FALSE(w->isVisible());
}

TEST(WindowStatesTest, ANewScanDoesNotShowAnEntryOfTheLastOne) {
    test::UiFixture f;
    std::unique_ptr<QWidget> w(createToolWindow("Form8", f.ctx));
    const std::string bad = f.dir.mkdir("bad");
    f.dir.write("bad/eboot.bin", test::moduleBytes(512, {{128, test::kNidBytes[0]}}));
    const std::string clean = f.dir.mkdir("clean");
    auto* list = child<QListWidget>(w.get(), "List1");
    auto* shown = child<QPlainTextEdit>(w.get(), "Text2");

    f.dialogs.setNextDirectory(bad);
    child<QPushButton>(w.get(), "Command1")->click();
    test::finishBatch(w.get());
    ASSERT_EQ(list->count(), 1);
    list->setCurrentRow(0);
    ASSERT_FALSE(shown->toPlainText().isEmpty());

    f.dialogs.setNextDirectory(clean);
    child<QPushButton>(w.get(), "Command1")->click();
    test::finishBatch(w.get());
    EXPECT_EQ(list->count(), 0);
    EXPECT_EQ(shown->toPlainText(), QString());
}

// Screen readers name a box by its accessible name: every text box of every
// tool window has one (an editable combo box's own box is named by the combo).
TEST(WindowStatesTest, EveryTextBoxHasANameForScreenReaders) {
    for (const char* name : {"Form1", "Form5", "Form3", "Form6", "Form8", "checkWindow"}) {
        test::UiFixture f;
        std::unique_ptr<QWidget> w(createToolWindow(name, f.ctx));
        ASSERT_TRUE(w) << name;
        for (auto* box : w->findChildren<QLineEdit*>()) {
            // The line edit of an editable combo box is a direct child of the combo; inherits()
            // also accepts classes derived from QComboBox.
            if (box->parentWidget()->inherits("QComboBox")) continue;
            EXPECT_FALSE(box->accessibleName().isEmpty())
                << name << " " << box->objectName().toStdString();
        }
        // QPlainTextEdit does not derive from QLineEdit, so the loop above does not reach these
        // boxes.
        for (auto* box : w->findChildren<QPlainTextEdit*>())
            EXPECT_FALSE(box->accessibleName().isEmpty())
                << name << " " << box->objectName().toStdString();
    }
}

}  // namespace
}  // namespace kestrow::app
