// The main menu and start-up.
#include <gtest/gtest.h>

#include <QAction>
#include <QMenuBar>
#include <QPushButton>

#include "app/startup.h"
#include "app/ui/main_menu.h"
#include "services/text_file.h"
#include "ui/ui_fixture.h"
#include "ui/widgets.h"

namespace kestrow::app {
namespace {

using test::child;

TEST(MainMenuTest, FiveButtonsAndTwoEntriesOpenOneWindowEach) {
    test::UiFixture f;
    MainMenu menu(f.ctx);
    EXPECT_EQ(menu.windowTitle(), QStringLiteral("Kestrow2.8"));
    struct Button {
        const char* name;
        const char* caption;
        const char* window;
    };
    const Button buttons[] = {
        {"Command1", "批量vpk转psp存档功能", "Form1"},
        {"Command3", "批量vpk分类", "Form5"},
        {"Command2", "TITLE_ID和TITLE记录功能", "Form3"},
        {"Command4", "搜索游戏ID、下载地址功能", "Form6"},
        {"Command5", "检查病毒eboot.bin和SUPRX", "Form8"},
    };
    for (const auto& b : buttons) {
        auto* button = child<QPushButton>(&menu, b.name);
        ASSERT_TRUE(button);
        EXPECT_EQ(button->text(), QString::fromUtf8(b.caption));
        button->click();
        QWidget* first = menu.toolWindow(QString::fromLatin1(b.window));
        ASSERT_TRUE(first) << b.window;
        EXPECT_EQ(first->objectName(), QString::fromLatin1(b.window));
        EXPECT_TRUE(first->isVisible());
        first->hide();
        button->click();  // a second click shows the same window again
        EXPECT_EQ(menu.toolWindow(QString::fromLatin1(b.window)), first);
        EXPECT_TRUE(first->isVisible());
    }
    EXPECT_TRUE(child<QPushButton>(&menu, "Command5")->font().bold());
    EXPECT_FALSE(child<QPushButton>(&menu, "Command1")->font().bold());

    QStringList entries;
    for (QAction* a : menu.menuBar()->actions()) entries << a->text();
    EXPECT_EQ(entries, (QStringList{QStringLiteral("皮肤设置(&p)"), QStringLiteral("关于(&g)"),
                                    QStringLiteral("检查vpk完整性(&j)")}));
    menu.show();
    ui::centreOnScreen(&menu);  // where the skin window used to open too
    menu.menuBar()->actions()[0]->trigger();
    EXPECT_TRUE(menu.toolWindow("pifu") && menu.toolWindow("pifu")->isVisible());
    // The skin window, which stays on top, leaves the menu bar free for a
    // second click.
    if (QWidget* skin = menu.toolWindow("pifu")) {
        const QRect bar(menu.menuBar()->mapToGlobal(QPoint(0, 0)), menu.menuBar()->size());
        EXPECT_FALSE(skin->frameGeometry().intersects(bar));
    }
    menu.menuBar()->actions()[1]->trigger();
    EXPECT_TRUE(menu.toolWindow("guanyu") && menu.toolWindow("guanyu")->isVisible());
    menu.menuBar()->actions()[2]->trigger();
    EXPECT_TRUE(menu.toolWindow("checkWindow") && menu.toolWindow("checkWindow")->isVisible());
    for (const char* w :
         {"Form1", "Form5", "Form3", "Form6", "Form8", "pifu", "guanyu", "checkWindow"})
        delete menu.toolWindow(QString::fromLatin1(w));
}

TEST(StartUpTest, SkinIsAppliedOnlyWhenTheDefaultSkinIsPresent) {
    struct Case {
        const char* setting;  // Ver4.ini content
        bool defaultSkinPresent;
        std::vector<std::string> calls;  // after "attach"
    };
    const Case cases[] = {
        {"pifu=\r\n", true, {"attachEx:skin/skinh.she"}},
        {"", true, {"attachEx:skin/skinh.she"}},
        {"pifu=blue.she\r\n", true, {"attachEx:skin/blue.she"}},
        {"pifu=blue.she\r\n", false, {}},
        {"pifu=/elsewhere/x.she\r\n", true, {"attachEx:/elsewhere/x.she"}},
    };
    for (const auto& c : cases) {
        test::TempDir dir;
        std::string app = dir.mkdir("app");
        dir.write("app/bin/Ver4.ini", c.setting);
        dir.write("app/skin/blue.she", "");
        if (c.defaultSkinPresent) dir.write("app/skin/skinh.she", "");
        test::FakeFonts fonts;
        test::FakeSkin skin;
        startUp(app, fonts, skin);
        EXPECT_EQ(fonts.added, std::vector<std::string>{app + "/bin/myfont.ttf"});
        std::vector<std::string> expected{"attach"};
        for (auto call : c.calls) {
            auto pos = call.find("skin/");
            if (pos != std::string::npos && call[pos - 1] == ':') call.insert(pos, app + "/");
            expected.push_back(call);
        }
        EXPECT_EQ(skin.calls, expected) << c.setting;
    }
}

}  // namespace
}  // namespace kestrow::app
