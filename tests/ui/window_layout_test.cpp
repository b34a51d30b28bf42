// What every tool window shares: Tab walks it as it is laid out, and it never
// lies partly off its screen.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QApplication>
#include <QComboBox>
#include <QFontMetrics>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QSet>
#include <QTest>
#include <QToolButton>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <memory>

#include "app/ui/main_menu.h"
#include "convert/ui/conversion_window.h"
#include "ui/path_box.h"
#include "ui/ui_fixture.h"
#include "ui/widgets.h"

namespace kestrow::app {
namespace {

using test::child;

struct WindowControls {
    const char* window;
    QStringList tabOrder;  // key controls, in the order Tab must reach them
};

const WindowControls kWindows[] = {
    {"Form1",
     {"Text1", "Command2", "Text3", "Command1", "Combo1", "Check1", "Check2", "Check3", "Check4",
      "Check5", "Check7", "Check8", "Check9", "Check10", "Check6", "Command3", "CommandStop"}},
    {"Form5",
     {"Text1", "Command2", "Text3", "Command1", "Combo1", "Check1", "Command3", "CommandStop"}},
    {"Form3", {"Text3", "Command2", "CommandStop"}},
    {"Form6", {"Text1", "Command1", "Command2", "Text2"}},
    {"Form8",
     {"Text1", "Command1", "CommandStop", "Check7", "Command2", "Command3", "List1", "Text2"}},
    {"checkWindow",
     {"checkSourceBox", "checkSourceButton", "checkSaveRootBox", "checkSaveRootButton",
      "checkArchives", "checkFirmwareBox", "checkStartButton", "checkStopButton",
      "checkResultList"}},
};

// The key control a focused widget belongs to (an editable combo box's line
// edit counts as the combo box), or an empty name.
QString keyControl(QWidget* w, const QSet<QString>& keys) {
    for (; w; w = w->parentWidget())
        if (keys.contains(w->objectName())) return w->objectName();
    return {};
}

class WindowLayoutTest : public ::testing::TestWithParam<WindowControls> {};

TEST_P(WindowLayoutTest, TabFollowsTheLayout) {
    test::UiFixture f;
    std::unique_ptr<QWidget> w(createToolWindow(GetParam().window, f.ctx));
    ASSERT_TRUE(w);
    // Stop buttons take part as they do during a batch.
    for (auto* b : w->findChildren<QPushButton*>())
        if (b->objectName().contains("Stop")) b->setEnabled(true);
    w->show();
    QApplication::setActiveWindow(w.get());
    ASSERT_TRUE(QTest::qWaitForWindowActive(w.get()));

    const QStringList& expected = GetParam().tabOrder;
    const QSet<QString> keys(expected.begin(), expected.end());
    auto* first = w->findChild<QWidget*>(expected.front());
    ASSERT_TRUE(first);
    first->setFocus(Qt::TabFocusReason);

    QStringList reached{keyControl(QApplication::focusWidget(), keys)};
    for (int presses = 0; presses < 60; ++presses) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        const QString name = keyControl(QApplication::focusWidget(), keys);
        if (name == expected.front()) break;  // round the window once
        if (!name.isEmpty() && name != reached.back()) reached << name;
    }
    EXPECT_EQ(reached.join(' ').toStdString(), expected.join(' ').toStdString());
}

TEST_P(WindowLayoutTest, AWindowTooLargeForItsScreenIsShrunkIntoIt) {
    test::UiFixture f;
    std::unique_ptr<QWidget> w(createToolWindow(GetParam().window, f.ctx));
    ASSERT_TRUE(w);
    w->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(w.get()));
    w->move(500, 400);
    // A small screen whose available area begins below a panel.
    const QRect area(10, 30, 300, 200);
    ui::keepOnScreen(w.get(), area);
    QApplication::processEvents();
    EXPECT_TRUE(area.contains(w->frameGeometry()))
        << w->frameGeometry().x() << "," << w->frameGeometry().y() << " "
        << w->frameGeometry().width() << "x" << w->frameGeometry().height();
    // Room to spare: the window keeps its size and only moves in.
    const QSize size = w->size();
    ui::keepOnScreen(w.get(), QRect(0, 0, 1280, 900));
    EXPECT_EQ(w->size(), size);
}

// A combo box's list is as narrow as the box unless told otherwise; an item
// wider than that shows cut in the middle ("按清…副本"), and the user cannot
// tell what picking it does.
TEST_P(WindowLayoutTest, EveryComboBoxListShowsItsItemsWhole) {
    test::UiFixture f;
    std::unique_ptr<QWidget> w(createToolWindow(GetParam().window, f.ctx));
    ASSERT_TRUE(w);
    w->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(w.get()));
    for (auto* box : w->findChildren<QComboBox*>()) {
        if (box->count() == 0) continue;
        box->showPopup();
        QApplication::processEvents();
        QAbstractItemView* list = box->view();
        for (int row = 0; row < box->count(); ++row) {
            const QModelIndex item = list->model()->index(row, box->modelColumn());
            EXPECT_LE(list->sizeHintForIndex(item).width(), list->viewport()->width())
                << box->objectName().toStdString() << ": " << box->itemText(row).toStdString();
        }
        box->hidePopup();
    }
}

// On a 1024x600 screen, and on the same screen at a scale factor of 2 (512x300
// of Qt's pixels), the window opens inside the screen's room and its
// controls keep the height they ask for (check boxes were squeezed into
// half-height rows with their text cut): those the window has no room for
// are reached by scrolling.
TEST_P(WindowLayoutTest, EveryControlIsReachableWholeOnASmallScreen) {
    for (const QRect area : {QRect(0, 0, 1024, 600), QRect(0, 0, 512, 300)}) {
        SCOPED_TRACE(std::to_string(area.width()) + "x" + std::to_string(area.height()));
        test::UiFixture f;
        std::unique_ptr<QWidget> w(createToolWindow(GetParam().window, f.ctx));
        ASSERT_TRUE(w);
        w->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(w.get()));
        ui::keepOnScreen(w.get(), area);
        QApplication::processEvents();
        EXPECT_TRUE(area.contains(w->frameGeometry()))
            << w->frameGeometry().width() << "x" << w->frameGeometry().height();
        auto* scroll = child<QScrollArea>(w.get(), "windowScroll");
        ASSERT_TRUE(scroll);
        QWidget* content = scroll->widget();
        const QSize beyond = content->size() - scroll->viewport()->size();
        EXPECT_GE(scroll->horizontalScrollBar()->maximum(), beyond.width());
        EXPECT_GE(scroll->verticalScrollBar()->maximum(), beyond.height());
        int controls = 0;
        for (QWidget* c : content->findChildren<QWidget*>()) {
            const bool control = qobject_cast<QAbstractButton*>(c) || qobject_cast<QLineEdit*>(c) ||
                                 qobject_cast<QComboBox*>(c) || qobject_cast<QProgressBar*>(c);
            // An editable combo box's own line edit is its box's part.
            if (!control || !c->isVisibleTo(w.get()) || qobject_cast<QComboBox*>(c->parent()))
                continue;
            ++controls;
            const std::string name = c->objectName().toStdString();
            EXPECT_GE(c->height(), c->sizeHint().height()) << name;
            EXPECT_GE(c->width(), c->minimumSizeHint().width()) << name;
            // Within the content, all of which the scroll bars reach.
            const QRect at(c->mapTo(content, QPoint(0, 0)), c->size());
            EXPECT_TRUE(content->rect().contains(at)) << name;
        }
        EXPECT_GE(controls, GetParam().tabOrder.size() / 2);
    }
}

INSTANTIATE_TEST_SUITE_P(ToolWindows, WindowLayoutTest, ::testing::ValuesIn(kWindows),
                         [](const auto& p) { return std::string(p.param.window); });

TEST(FitInsideTest, ShrinksAndMovesAFrameIntoTheArea) {
    const QRect area(0, 40, 800, 560);
    struct Case {
        QRect frame;
        QRect fitted;
    } cases[] = {
        {{100, 100, 300, 200}, {100, 100, 300, 200}},  // inside: left alone
        {{700, 500, 300, 200}, {500, 400, 300, 200}},  // past the bottom right
        {{-50, 0, 300, 200}, {0, 40, 300, 200}},       // above and left of it
        {{200, 100, 1000, 300}, {0, 100, 800, 300}},   // too wide
        {{200, 100, 300, 900}, {200, 40, 300, 560}},   // too tall
    };
    for (const auto& c : cases) EXPECT_EQ(ui::fitInside(c.frame, area), c.fitted);
}

// A window whose failure list would not fit under its controls on the screen
// stays on the screen when the list opens; the list gives way.
TEST(ProblemsPanelTest, OpeningTheListKeepsATallWindowOnItsScreen) {
    test::UiFixture f;
    QWidget window;
    auto* layout = new QVBoxLayout(&window);
    auto* controls = new QWidget(&window);
    const QRect area = window.screen()->availableGeometry();
    controls->setMinimumHeight(area.height() - 60);
    layout->addWidget(controls);
    auto* panel = new ui::ProblemsPanel(&window, QStringLiteral("未完成"));
    layout->addWidget(panel);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));

    std::vector<FileProblem> problems;
    for (int i = 0; i < 8; ++i)
        problems.push_back({"/games/" + std::to_string(i) + ".vpk", "解压", "数据错误"});
    panel->setProblems(problems);
    QApplication::processEvents();
    EXPECT_TRUE(area.contains(window.frameGeometry()))
        << window.frameGeometry().y() << "+" << window.frameGeometry().height()
        << " on a screen of " << area.height();
    EXPECT_TRUE(panel->isVisible());
}

// When the list would make the window taller than its screen, the list gives
// way before the controls above it: they keep their height (at a scale
// factor of 2 they were squeezed to thin bars with their text cut).
TEST(ProblemsPanelTest, TheListGivesWayBeforeTheControls) {
    test::UiFixture f;
    QWidget window;
    auto* layout = new QVBoxLayout(&window);
    auto* controls = new QWidget(&window);
    const QRect area = window.screen()->availableGeometry();
    controls->setMinimumHeight(area.height() - 150);
    layout->addWidget(controls);
    auto* panel = new ui::ProblemsPanel(&window, QStringLiteral("未完成"));
    layout->addWidget(panel, 1);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));

    panel->setProblems(
        {{"/games/A.vpk", "解压", "数据错误"}, {"/games/B.vpk", "解压", "数据错误"}});
    QApplication::processEvents();
    EXPECT_TRUE(area.contains(window.frameGeometry()));
    EXPECT_GE(controls->height(), controls->minimumHeight());
    auto* list = panel->findChild<QTreeWidget*>("detailsList");
    ASSERT_TRUE(list);
    EXPECT_TRUE(list->isVisible());
    // Three whole rows under the header (a half-cut row was all it showed).
    EXPECT_GE(list->viewport()->height(), list->sizeHintForRow(0) * 3);
}

// The window grows for the list and gives the height back when the list
// closes or goes with the next batch: no wide gaps between its controls.
TEST(ProblemsPanelTest, TheWindowShrinksBackWhenTheListCloses) {
    test::UiFixture f;
    convert::ConversionWindow w(f.ctx);
    w.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));
    const int before = w.height();
    std::vector<FileProblem> problems;
    for (int i = 0; i < 6; ++i)
        problems.push_back({"/games/" + std::to_string(i) + ".vpk", "解压", "数据错误"});
    auto* toggle = child<QToolButton>(&w, "detailsButton");
    for (const char* how : {"closed by its toggle", "gone with the next batch"}) {
        SCOPED_TRACE(how);
        w.setProblems(problems);
        QApplication::processEvents();
        ASSERT_GT(w.height(), before);
        if (std::string(how) == "closed by its toggle")
            toggle->click();
        else
            w.setProblems({});
        QApplication::processEvents();
        EXPECT_EQ(w.height(), before);
        // The controls sit together at the top: the room between the path
        // boxes is what it was.
        const int gap = child<QWidget>(&w, "Text3")->y() - child<QWidget>(&w, "Text1")->y();
        EXPECT_LT(gap, child<QWidget>(&w, "Text1")->height() * 2);
    }
}

TEST(WindowWidthTest, PathBoxesKeepAUsefulWidthInANarrowWindow) {
    for (const char* name : {"Form1", "Form5", "checkWindow"}) {
        SCOPED_TRACE(name);
        test::UiFixture f;
        std::unique_ptr<QWidget> w(createToolWindow(name, f.ctx));
        w->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(w.get()));
        w->resize(120, w->height());
        QApplication::processEvents();
        for (auto* box : w->findChildren<ui::PathBox*>())
            EXPECT_GE(box->width(), box->fontMetrics().averageCharWidth() * 20)
                << box->objectName().toStdString();
    }
}

TEST(ElidePathTest, TheFolderGoesBeforeTheFileName) {
    const QFont font;
    const QFontMetrics m(font);
    const QString name = QStringLiteral("/A Long Game Name (v1.02).vpk");
    const QString path = QStringLiteral("/home/user/Downloads/collections/handheld") + name;
    const int whole = m.horizontalAdvance(path);
    const int nameOnly = m.horizontalAdvance(name);
    struct Case {
        int width;
        bool keepsName;
    } cases[] = {{whole, true},
                 {nameOnly + m.horizontalAdvance(QStringLiteral("/ho…")), true},
                 {nameOnly + m.horizontalAdvance(QStringLiteral("…")), true},
                 {nameOnly / 2, false}};
    for (const auto& c : cases) {
        const QString shown = ui::elidePath(path, m, c.width);
        SCOPED_TRACE(shown.toStdString());
        EXPECT_LE(m.horizontalAdvance(shown), c.width);
        if (c.width >= whole) {
            EXPECT_EQ(shown, path);
        }
        EXPECT_EQ(shown.endsWith(name), c.keepsName);
        if (!c.keepsName) {
            // The name itself is elided in its middle: its end stays.
            EXPECT_TRUE(shown.startsWith(QStringLiteral("…")));
            EXPECT_TRUE(shown.endsWith(QStringLiteral(".vpk")));
        }
    }
}

}  // namespace
}  // namespace kestrow::app
