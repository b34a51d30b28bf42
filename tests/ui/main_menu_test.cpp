// The main menu and start-up.
#include <gtest/gtest.h>

#include <QAction>
#include <QMenuBar>
#include <QPushButton>

#include <filesystem>
#ifndef _WIN32
#include <unistd.h>
#endif

#include "app/startup.h"
#include "app/ui/main_menu.h"
#include "platform/path_rules.h"
#include "services/fs.h"
#include "services/text_file.h"
#include "ui/ui_fixture.h"
#include "ui/widgets.h"

namespace kestrow::app {
namespace {

using test::child;

// The menu is not shown until after the button loop, because click() works on a hidden button.
// Each button is clicked twice with a hide between, and the pointer from toolWindow must be the
// same both times.
TEST(MainMenuTest, FiveButtonsAndTwoEntriesOpenOneWindowEach) {
    test::UiFixture f;
    MainMenu menu(f.ctx);
    EXPECT_EQ(menu.windowTitle(), QStringLiteral("Kestrow2.8"));
    struct Button {
        const char* name;
        const char* caption;
        const char* window;
    };
    // The numbers in the button names do not follow those of the windows: Command3 opens Form5 and
    // Command2 opens Form3. The table ties each button to the object name that toolWindow looks
    // up.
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
        // Without this hide, the visibility check after the second click would pass even if that
        // click did nothing.
        first->hide();
        button->click();  // a second click shows the same window again
        EXPECT_EQ(menu.toolWindow(QString::fromLatin1(b.window)), first);
        EXPECT_TRUE(first->isVisible());
    }
    EXPECT_TRUE(child<QPushButton>(&menu, "Command5")->font().bold());
    EXPECT_FALSE(child<QPushButton>(&menu, "Command1")->font().bold());

    QStringList entries;
    // The captions are compared as one whole list, so order and number are fixed too. The triggers
    // below pick entries by index and rely on that order.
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
        // Both rectangles must be in screen coordinates to be compared. mapToGlobal converts the
        // bar's corner, while a top-level window's frameGeometry is already on screen and includes
        // its title bar.
        const QRect bar(menu.menuBar()->mapToGlobal(QPoint(0, 0)), menu.menuBar()->size());
        EXPECT_FALSE(skin->frameGeometry().intersects(bar));
    }
    menu.menuBar()->actions()[1]->trigger();
    EXPECT_TRUE(menu.toolWindow("guanyu") && menu.toolWindow("guanyu")->isVisible());
    menu.menuBar()->actions()[2]->trigger();
    EXPECT_TRUE(menu.toolWindow("checkWindow") && menu.toolWindow("checkWindow")->isVisible());
    // The tool windows are deleted here while menu and f are both still alive. Deleting a null
    // pointer does nothing, so a window that failed to open does no harm here.
    for (const char* w :
         {"Form1", "Form5", "Form3", "Form6", "Form8", "pifu", "guanyu", "checkWindow"})
        delete menu.toolWindow(QString::fromLatin1(w));
}

TEST(StartUpTest, SkinIsAppliedOnlyWhenTheDefaultSkinIsPresent) {
    struct Case {
        std::string setting;  // Ver4.ini content
        bool defaultSkinPresent;
        std::vector<std::string> calls;  // after "attach"
    };
    // A skin chosen with the file dialog: a full path of the system's.
#ifdef _WIN32
    const std::string elsewhere = "C:/elsewhere/x.she";
#else
    const std::string elsewhere = "/elsewhere/x.she";
#endif
    // An empty pifu value and an empty file both fall back to skinh.she. In the fourth case
    // blue.she is chosen and exists, yet nothing is applied, because skinh.she is absent.
    const Case cases[] = {
        {"pifu=\r\n", true, {"attachEx:skin/skinh.she"}},
        {"", true, {"attachEx:skin/skinh.she"}},
        {"pifu=blue.she\r\n", true, {"attachEx:skin/blue.she"}},
        {"pifu=blue.she\r\n", false, {}},
        {"pifu=" + elsewhere + "\r\n", true, {"attachEx:" + elsewhere}},
    };
    for (const auto& c : cases) {
        test::TempDir dir;
        std::string app = dir.mkdir("app");
        dir.write("app/bin/Ver4.ini", c.setting);
        // Written for every case, so a missing blue.she can never be the reason that no skin is
        // applied.
        dir.write("app/skin/blue.she", "");
        if (c.defaultSkinPresent) dir.write("app/skin/skinh.she", "");
        test::FakeFonts fonts;
        test::FakeSkin skin;
        startUp(app, fonts, skin);
        EXPECT_EQ(fonts.added, std::vector<std::string>{app + "/bin/myfont.ttf"});
        std::vector<std::string> expected{"attach"};
        for (auto call : c.calls) {
            auto pos = call.find("skin/");
            // Relative skins are expected under the program folder. In "attachEx:skin/blue.she"
            // the match is at 9 and the colon at 8, so app and a slash go in at 9. The path in
            // elsewhere has no "skin/" and stays as it is. The npos test must come first, since it
            // guards the index.
            if (pos != std::string::npos && call[pos - 1] == ':') call.insert(pos, app + "/");
            expected.push_back(call);
        }
        EXPECT_EQ(skin.calls, expected) << c.setting;
    }
}

// The program folder's bin/ must take new files before any window opens: a
// folder unpacked where the user may not write says so, with the folder.
TEST(StartUpTest, ProgramFolderThatCannotBeWrittenIsToldWithItsFolder) {
    enum class Bin { Folder, Missing, File, ReadOnly };
    for (Bin bin : {Bin::Folder, Bin::Missing, Bin::File, Bin::ReadOnly}) {
        test::TempDir dir;
        const std::string app = dir.mkdir("app");
        // Missing writes nothing, so app has no bin at all. Ver.ini also serves as the one name
        // the folder may hold after the probe.
        if (bin == Bin::Folder || bin == Bin::ReadOnly) dir.write("app/bin/Ver.ini", "sdk=\r\n");
        if (bin == Bin::File) dir.write("app/bin", "not a folder");
        if (bin == Bin::ReadOnly) {
#ifdef _WIN32
            continue;  // a folder's read-only attribute does not keep files out
#else
            if (::geteuid() == 0) continue;  // root writes there all the same
            // Read and execute without write: the folder can still be listed and entered, but no
            // file can be created in it.
            std::filesystem::permissions(fs::toPath(app + "/bin"),
                                         std::filesystem::perms::owner_read |
                                             std::filesystem::perms::owner_exec);
#endif
        }
        const auto problem = programFolderProblem(app);
#ifndef _WIN32
        // Write permission is put back straight after the call, before an ASSERT can leave the
        // test, because entries cannot be removed from a folder without it.
        if (bin == Bin::ReadOnly)
            std::filesystem::permissions(fs::toPath(app + "/bin"),
                                         std::filesystem::perms::owner_all);
#endif
        if (bin == Bin::Folder) {
            EXPECT_FALSE(problem) << *problem;
            // The probe leaves nothing behind.
            EXPECT_EQ(fs::listNames(app + "/bin"), std::vector<std::string>{"Ver.ini"});
            continue;
        }
        // This has to be an ASSERT, as the lines below dereference problem.
        ASSERT_TRUE(problem) << static_cast<int>(bin);
        // The folder as the system writes it.
        const std::string shown = platform::displayPath(app + "/bin");
        // rfind with position 0 can match only at the very start, so a result of 0 means that the
        // message begins with this text.
        EXPECT_EQ(problem->rfind("程序文件夹不能写入：\n" + shown + "\n", 0), 0u) << *problem;
        EXPECT_NE(problem->find("请把整个程序文件夹移到可以写入的位置"), std::string::npos);
    }
}

}  // namespace
}  // namespace kestrow::app
