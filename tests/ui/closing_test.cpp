// Closing the tool windows: the batch windows ask and end the whole program
// on OK; the others just close.
#include <gtest/gtest.h>

#include <memory>

#include "app/ui/main_menu.h"
#include "ui/ui_fixture.h"

namespace kestrow::app {
namespace {

TEST(ClosingTest, BatchWindowsAskBeforeEndingTheProgramOthersJustClose) {
    struct Case {
        const char* window;
        const char* question;  // nullptr: closes without asking
    };
    const Case cases[] = {
        {"Form1", "确定要退出本工具并停止转换吗？"},
        {"Form5", "确定要退出本工具并停止转换吗？"},
        {"Form8", "确定要退出本工具并停止搜索吗？"},
        {"Form3", nullptr},
        {"Form6", nullptr},
        {"guanyu", nullptr},
    };
    for (const auto& c : cases) {
        test::UiFixture f;
        std::unique_ptr<QWidget> w(createToolWindow(QString::fromLatin1(c.window), f.ctx));
        ASSERT_TRUE(w) << c.window;
        w->show();
        if (!c.question) {
            w->close();
            EXPECT_FALSE(w->isVisible()) << c.window;
            EXPECT_TRUE(f.dialogs.shown.empty()) << c.window;
            EXPECT_EQ(f.lifetime.ended, 0) << c.window;
            continue;
        }
        f.dialogs.setNextAnswer(false);  // Cancel keeps the window
        w->close();
        EXPECT_EQ(f.lifetime.ended, 0) << c.window;
        EXPECT_TRUE(w->isVisible()) << c.window;
        ASSERT_EQ(f.dialogs.shown.size(), 1u) << c.window;
        EXPECT_EQ(f.dialogs.shown[0].kind, "confirm") << c.window;
        EXPECT_EQ(f.dialogs.shown[0].text, c.question) << c.window;
        EXPECT_EQ(f.dialogs.shown[0].title, "提示") << c.window;
        f.dialogs.setNextAnswer(true);  // OK ends the program
        w->close();
        EXPECT_EQ(f.lifetime.ended, 1) << c.window;
    }
}

}  // namespace
}  // namespace kestrow::app
