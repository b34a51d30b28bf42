// The About window.
#include <gtest/gtest.h>

#include <QLabel>
#include <QPushButton>
#include <QTest>

#include "app/ui/about_window.h"
#include "ui/ui_fixture.h"

namespace kestrow::app {
namespace {

using test::child;

// Exercises the About window through its child widgets, which are looked up by object name. The
// fake system information service takes the platform's place through the fixture's context; its
// flag decides whether a start succeeds, and its counter shows that the button reached it.
// Failures are read back from the dialogs the fixture records.
class FakeSystemInfo : public platform::SystemInfo {
public:
    bool available = false;
    int starts = 0;
    bool start() override {
        ++starts;
        return available;
    }
};

TEST(AboutWindowTest, ShowsTitleVersionDateAndDescription) {
    test::UiFixture f;
    AboutWindow w(f.ctx);
    EXPECT_EQ(w.objectName(), QStringLiteral("guanyu"));
    EXPECT_EQ(w.windowTitle(), QStringLiteral("关于 Kestrow"));
    EXPECT_EQ(child<QLabel>(&w, "lblTitle")->text(), QStringLiteral("Kestrow"));
    EXPECT_EQ(child<QLabel>(&w, "Label4")->text(), QStringLiteral("v2.8"));
    EXPECT_EQ(child<QLabel>(&w, "Label3")->text(), QStringLiteral("编译日期：2016/10/4"));
    EXPECT_TRUE(child<QLabel>(&w, "lblDescription")
                    ->text()
                    .startsWith(QStringLiteral("支持psv游戏转psp存档和搜索psv游戏下载地址")));
    EXPECT_FALSE(child<QLabel>(&w, "picIcon")->pixmap().isNull());
    ASSERT_TRUE(child<QWidget>(&w, "Line1"));
    EXPECT_EQ(child<QPushButton>(&w, "cmdOK")->text(), QStringLiteral("确定"));
    EXPECT_TRUE(child<QPushButton>(&w, "cmdOK")->isDefault());
    EXPECT_EQ(child<QPushButton>(&w, "cmdSysInfo")->text(), QStringLiteral("系统信息(&S)..."));
}

TEST(AboutWindowTest, SystemInformationStartsTheProgramOrSaysItIsUnavailable) {
    test::UiFixture f;
    FakeSystemInfo info;
    // The fake is set before the window is built from the context, and is declared before it so
    // that it outlives it.
    f.ctx.platform.systemInfo = &info;
    AboutWindow w(f.ctx);
    child<QPushButton>(&w, "cmdSysInfo")->click();
    EXPECT_EQ(info.starts, 1);
    ASSERT_EQ(f.dialogs.shown.size(), 1u);
    EXPECT_EQ(f.dialogs.shown[0].kind, "message");
    EXPECT_EQ(f.dialogs.shown[0].text, "此时系统信息不可用");
    EXPECT_EQ(f.dialogs.shown[0].title, "Kestrow");

    info.available = true;
    child<QPushButton>(&w, "cmdSysInfo")->click();
    EXPECT_EQ(info.starts, 2);
    // The recorded dialogs are not cleared between the clicks, so a count still at 1 means the
    // successful start added no message.
    EXPECT_EQ(f.dialogs.shown.size(), 1u);
}

TEST(AboutWindowTest, EnterEscAndOkClose) {
    test::UiFixture f;
    AboutWindow w(f.ctx);
    // The 0 is no key: that pass clicks the OK button instead. One window serves all four passes,
    // so closing it must leave it able to be shown again.
    for (int key : {int(Qt::Key_Return), int(Qt::Key_Enter), int(Qt::Key_Escape), 0}) {
        SCOPED_TRACE(key);
        w.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));
        if (key)
            QTest::keyClick(&w, Qt::Key(key));
        else
            child<QPushButton>(&w, "cmdOK")->click();
        EXPECT_FALSE(w.isVisible());
    }
}

}  // namespace
}  // namespace kestrow::app
