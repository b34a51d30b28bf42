// Message boxes and file dialogs with the program's real Qt dialogs: each is
// owned by the window that raised it, opens centred over it, modal, and above
// the skin window, which stays on top of the tool windows.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDialog>
#include <QFileDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>
#include <functional>
#include <memory>

#include "app/ui/main_menu.h"
#include "platform/qt/qt_platform.h"
#include "ui/ui_fixture.h"
#include "ui/widgets.h"

namespace kestrow::app {
namespace {

using test::child;

struct SeenDialog {
    bool shown = false;
    QWidget* parent = nullptr;
    bool staysOnTop = false;
    Qt::WindowModality modality = Qt::NonModal;
    QPoint centre;
    QString text;  // a message box's text, a file dialog's title
};

// Runs act and looks at the first modal dialog it opens (a batch's come
// from its own thread, later); every dialog is cancelled.
SeenDialog dialogDuring(QWidget* window, const std::function<void()>& act) {
    SeenDialog seen;
    QTimer poll;
    poll.setInterval(10);
    QObject::connect(&poll, &QTimer::timeout, [&] {
        auto* d = qobject_cast<QDialog*>(QApplication::activeModalWidget());
        if (!d || !d->isVisible()) return;
        if (seen.shown) {  // what follows a cancel ("您没有选择任何有效目录!")
            d->reject();
            return;
        }
        seen.shown = true;
        seen.parent = d->parentWidget();
        seen.staysOnTop = d->windowFlags().testFlag(Qt::WindowStaysOnTopHint);
        seen.modality = d->windowModality();
        seen.centre = d->frameGeometry().center();
        auto* box = qobject_cast<QMessageBox*>(d);
        seen.text = box ? box->text() : d->windowTitle();
        d->reject();
    });
    poll.start();
    act();
    test::serveUntil([&] { return seen.shown; }, 10000);
    if (window->findChild<ui::BatchThread*>("batchThread")) test::finishBatch(window);
    return seen;
}

TEST(DialogOwnershipTest, DialogsBelongToTheirWindowAndStayAboveTheSkinWindow) {
    struct Case {
        const char* window;
        std::function<void(QWidget*)> act;
        QString text;
    };
    const Case cases[] = {
        {"Form1", [](QWidget* w) { child<QPushButton>(w, "Command3")->click(); },
         QStringLiteral("没有设置psp存档目录!")},
        {"Form1", [](QWidget* w) { w->close(); }, QStringLiteral("确定要退出本工具并停止转换吗？")},
        {"Form1", [](QWidget* w) { child<QPushButton>(w, "Command2")->click(); },
         QStringLiteral("选择文加夹:")},
        {"Form5", [](QWidget* w) { child<QPushButton>(w, "Command3")->click(); },
         QStringLiteral("没有设置选择vpk分类目录!")},
        {"Form8", [](QWidget* w) { w->close(); }, QStringLiteral("确定要退出本工具并停止搜索吗？")},
        {"Form3", [](QWidget* w) { child<QPushButton>(w, "Command2")->click(); },
         QStringLiteral("选择文加夹:")},
        {"pifu", [](QWidget* w) { child<QPushButton>(w, "Command1")->click(); },
         QStringLiteral("选择皮肤...")},
        {"guanyu", [](QWidget* w) { child<QPushButton>(w, "cmdSysInfo")->click(); },
         QStringLiteral("此时系统信息不可用")},
        {"checkWindow", [](QWidget* w) { child<QPushButton>(w, "checkStartButton")->click(); },
         QStringLiteral("没有设置vpk目录!")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.window) + " " + c.text.toStdString());
        test::UiFixture f;
        platform::QtDialogs shared;
        f.ctx.platform.dialogs = &shared;
        MainMenu menu(f.ctx);
        QWidget* skin = menu.showTool("pifu");
        QWidget* w = menu.showTool(QString::fromLatin1(c.window));
        ASSERT_TRUE(skin && w);
        ASSERT_TRUE(skin->windowFlags().testFlag(Qt::WindowStaysOnTopHint));
        ui::centreOnScreen(w);  // room around it for a centred dialog
        // Text1 of the classification window must be empty for its question.
        if (auto* box = w->findChild<QLineEdit*>("Text1")) box->clear();

        SeenDialog seen = dialogDuring(w, [&] { c.act(w); });
        ASSERT_TRUE(seen.shown);
        EXPECT_EQ(seen.text, c.text);
        EXPECT_EQ(seen.parent, w);
        EXPECT_TRUE(seen.staysOnTop);
        EXPECT_EQ(seen.modality, Qt::ApplicationModal);
        const QPoint off = seen.centre - w->frameGeometry().center();
        EXPECT_LE(off.manhattanLength(), 40) << off.x() << "," << off.y();
        EXPECT_TRUE(skin->isVisible());  // the skin window keeps its place
        w->setAttribute(Qt::WA_DeleteOnClose, false);
    }
}

}  // namespace
}  // namespace kestrow::app
