// The skin window and the skins the program ships.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>

#include <QApplication>
#include <QCheckBox>
#include <QListWidget>
#include <QPushButton>
#include <QStyle>
#include <QStyleOptionButton>
#include <QTest>

#include "app/ui/skin_window.h"
#include "platform/qt/qt_platform.h"
#include "services/fs.h"
#include "services/text_file.h"
#include "ui/ui_fixture.h"

namespace kestrow::app {
namespace {

using test::child;

// Records what the open-file dialog was asked with.
class FileDialogs : public test::FakeDialogs {
public:
    std::string startFolder, filterName, pattern;
    std::optional<std::string> pickFile(const std::string& title, const std::string& start,
                                        const std::string& name, const std::string& pat) override {
        startFolder = start, filterName = name, pattern = pat;
        return FakeDialogs::pickFile(title, start, name, pat);
    }
};

struct SkinFixture : test::UiFixture {
    FileDialogs fileDialogs;
    SkinFixture() {
        ctx.platform.dialogs = &fileDialogs;
        // A skin folder of our own: skins, a file that is no skin, a hidden
        // file and a subfolder.
        fs::removeTree(app() + "/skin");
        for (const char* name : {"skinh.she", "blue.she", "readme.txt", ".hidden"})
            dir.write(std::string("app/skin/") + name, "QWidget {}");
        dir.mkdir("app/skin/sub");
    }
    void setSaved(const std::string& text) { textfile::writeText(app() + "/bin/Ver4.ini", text); }
    std::string saved() const { return test::readFile(app() + "/bin/Ver4.ini"); }
};

QStringList entries(QListWidget* list) {
    QStringList out;
    for (int i = 0; i < list->count(); ++i) out << list->item(i)->text();
    return out;
}

TEST(SkinWindowTest, OpensWithTheSavedSkinAndListsEveryFile) {
    SkinFixture f;
    f.setSaved("pifu=\r\n");
    SkinWindow w(f.ctx);
    EXPECT_EQ(w.objectName(), QStringLiteral("pifu"));
    EXPECT_EQ(w.windowTitle(), QStringLiteral("皮肤切换功能"));
    const Qt::WindowFlags flags = w.windowFlags();
    EXPECT_TRUE(flags & Qt::WindowStaysOnTopHint);
    EXPECT_FALSE(flags & (Qt::WindowMinimizeButtonHint | Qt::WindowMaximizeButtonHint));
    EXPECT_EQ(child<QPushButton>(&w, "Command1")->text(), QStringLiteral("选择皮肤"));
    EXPECT_EQ(child<QPushButton>(&w, "Command2")->text(), QStringLiteral("透明边框"));
    EXPECT_EQ(child<QPushButton>(&w, "Command3")->text(), QStringLiteral("取消透明"));
    EXPECT_EQ(child<QPushButton>(&w, "Command4")->text(), QStringLiteral("保存皮肤"));
    ASSERT_TRUE(child<QWidget>(&w, "Picture1"));

    QStringList list = entries(child<QListWidget>(&w, "List1"));
    list.sort();
    EXPECT_EQ(list, (QStringList{".hidden", "blue.she", "readme.txt", "skinh.she"}));
    EXPECT_EQ(f.skin.calls,
              (std::vector<std::string>{"attach", "attachEx:" + f.app() + "/skin/skinh.she"}));
    // Saving at once writes the default name.
    child<QPushButton>(&w, "Command4")->click();
    EXPECT_EQ(f.saved(), "pifu=skinh.she\r\n");
}

TEST(SkinWindowTest, SavedSkinIsAppliedOnlyWhenTheDefaultSkinExists) {
    struct Case {
        const char* name;
        std::string saved;  // Ver4.ini text; "-" for no file
        bool removeDefault;
        std::vector<std::string> calls;
        std::string current;
    };
    SkinFixture probe;  // for the paths
    const std::string full = probe.dir / "elsewhere/mine.she";
    const Case cases[] = {
        {"saved name",
         "pifu=blue.she\r\n",
         false,
         {"attach", "attachEx:@/skin/blue.she"},
         "blue.she"},
        {"saved full path", "pifu=" + full + "\r\n", false, {"attach", "attachEx:" + full}, full},
        {"no default skin", "pifu=blue.she\r\n", true, {"attach"}, "blue.she"},
        {"no settings file", "-", false, {"attach", "attachEx:@/skin/skinh.she"}, "skinh.she"},
        {"no pifu line", "other=1\r\n", false, {"attach", "attachEx:@/skin/skinh.she"}, "skinh.she"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SkinFixture f;
        if (c.saved == "-")
            fs::removeFile(f.app() + "/bin/Ver4.ini");
        else
            f.setSaved(c.saved);
        if (c.removeDefault) fs::removeFile(f.app() + "/skin/skinh.she");
        SkinWindow w(f.ctx);
        std::vector<std::string> expected;
        for (auto call : c.calls) {
            if (auto at = call.find('@'); at != std::string::npos) call.replace(at, 1, f.app());
            expected.push_back(call);
        }
        EXPECT_EQ(f.skin.calls, expected);
        EXPECT_EQ(w.chooser().currentSkin(), c.current);
    }
}

TEST(SkinWindowTest, DoubleClickAppliesAnEntryAndSaveKeepsTheOtherLines) {
    SkinFixture f;
    f.setSaved("first=1\r\n\r\npifu=skinh.she\r\n \u3000 \r\nlast=2\r\n");
    SkinWindow w(f.ctx);
    w.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));
    auto* list = child<QListWidget>(&w, "List1");
    auto found = list->findItems("blue.she", Qt::MatchExactly);
    ASSERT_EQ(found.size(), 1);
    QPoint at = list->visualItemRect(found.front()).center();
    QTest::mouseClick(list->viewport(), Qt::LeftButton, Qt::NoModifier, at);
    QTest::mouseDClick(list->viewport(), Qt::LeftButton, Qt::NoModifier, at);
    EXPECT_EQ(f.skin.calls.back(), "attachEx:" + f.app() + "/skin/blue.she");
    child<QPushButton>(&w, "Command4")->click();
    EXPECT_EQ(f.saved(), "first=1\r\npifu=blue.she\r\nlast=2\r\n");
}

TEST(SkinWindowTest, FileChoiceAppliesAFullPathAndCancelChangesNothing) {
    SkinFixture f;
    f.setSaved("");  // empty: taken to hold the default line
    SkinWindow w(f.ctx);
    const auto callsAtOpen = f.skin.calls;

    f.fileDialogs.setNextFile(std::nullopt);
    child<QPushButton>(&w, "Command1")->click();
    EXPECT_EQ(f.skin.calls, callsAtOpen);
    EXPECT_EQ(w.chooser().currentSkin(), "skinh.she");
    ASSERT_EQ(f.fileDialogs.shown.size(), 1u);
    EXPECT_EQ(f.fileDialogs.shown[0].text, "选择皮肤...");
    EXPECT_EQ(f.fileDialogs.startFolder, f.app() + "/skin");
    EXPECT_EQ(f.fileDialogs.filterName, "SkinSharp Skin File (*.she)");
    EXPECT_EQ(f.fileDialogs.pattern, "*.she");

    const std::string chosen = f.dir.write("elsewhere/mine.she", "QWidget {}");
    f.fileDialogs.setNextFile(chosen);
    child<QPushButton>(&w, "Command1")->click();
    EXPECT_EQ(f.skin.calls.back(), "attachEx:" + chosen);
    child<QPushButton>(&w, "Command4")->click();
    EXPECT_EQ(f.saved(), "pifu=" + chosen + "\r\n");

    child<QPushButton>(&w, "Command2")->click();
    child<QPushButton>(&w, "Command3")->click();
    EXPECT_EQ(std::vector<std::string>(f.skin.calls.end() - 2, f.skin.calls.end()),
              (std::vector<std::string>{"aero:1", "aero:0"}));
}

// The real engine with the skins the build ships: each one parses and changes
// the look of every window; a file that cannot be read keeps the look.
TEST(SkinWindowTest, ShippedSkinsRestyleTheWholeApplication) {
    test::UiFixture f;
    static QStringList warnings;
    warnings.clear();
    auto previous = qInstallMessageHandler(
        [](QtMsgType, const QMessageLogContext&, const QString& msg) { warnings << msg; });
    platform::QtSkinEngine engine;
    QWidget a, b;
    a.show();
    b.show();
    const QColor plain = a.palette().color(QPalette::Window);
    QStringList seen;
    std::vector<std::string> skins = fs::listFiles(f.app() + "/skin");
    EXPECT_GE(skins.size(), 3u);
    for (const auto& skin : skins) {
        SCOPED_TRACE(skin);
        engine.attach();
        engine.attachEx(skin, "");
        EXPECT_FALSE(qApp->styleSheet().isEmpty());
        a.ensurePolished();
        QColor bg = a.palette().color(QPalette::Window);
        EXPECT_NE(bg, plain);
        EXPECT_EQ(b.palette().color(QPalette::Window), bg);
        seen << bg.name();
        const QString sheet = qApp->styleSheet();
        engine.attachEx(f.dir / "no-such.she", "");
        EXPECT_EQ(qApp->styleSheet(), sheet);
    }
    seen.removeDuplicates();
    EXPECT_EQ(seen.size(), qsizetype(skins.size()));  // each skin looks different
    engine.setAero(1);
    EXPECT_LT(a.windowOpacity(), 1.0);
    EXPECT_LT(b.windowOpacity(), 1.0);
    engine.setAero(0);
    EXPECT_EQ(a.windowOpacity(), 1.0);
    engine.attach();
    EXPECT_TRUE(qApp->styleSheet().isEmpty());
    qInstallMessageHandler(previous);
    EXPECT_TRUE(warnings.filter("style").isEmpty()) << warnings.join('\n').toStdString();
}

// Distance between two colours, summed over red, green and blue.
int colourDistance(QRgb a, QRgb b) {
    return std::abs(qRed(a) - qRed(b)) + std::abs(qGreen(a) - qGreen(b)) +
           std::abs(qBlue(a) - qBlue(b));
}

// The part of image that differs from its background (the colour of its
// top right pixel), cut out; how far it lies from the background at most; and
// how far it is from its own mirror image (a dot or a box is symmetric, a
// tick is not).
struct Mark {
    int contrast = 0;
    int asymmetry = 0;
    QRect box;  // where it lies
};
Mark markIn(const QImage& image) {
    const QRgb background = image.pixel(image.width() - 1, 0);
    QRect box;
    Mark m;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) {
            const int d = colourDistance(image.pixel(x, y), background);
            m.contrast = std::max(m.contrast, d);
            if (d > 60) box |= QRect(x, y, 1, 1);
        }
    m.box = box;
    const QImage mark = image.copy(box);
    const QImage mirror = mark.mirrored(true, false);
    for (int y = 0; y < mark.height(); ++y)
        for (int x = 0; x < mark.width(); ++x)
            if (colourDistance(mark.pixel(x, y), mirror.pixel(x, y)) > 120) ++m.asymmetry;
    return m;
}

// The check boxes of the coloured skins: an empty one stands out from the
// list it is in, a ticked one shows a tick and not a dot.
TEST(SkinWindowTest, ColouredSkinsDrawVisibleBoxesAndTicks) {
    test::UiFixture f;
    platform::QtSkinEngine engine;
    for (const char* skin : {"blue.she", "dark.she"}) {
        SCOPED_TRACE(skin);
        engine.attachEx(f.app() + "/skin/" + skin, "");
        QListWidget list;
        for (auto state : {Qt::Unchecked, Qt::Checked}) {
            auto* item = new QListWidgetItem(QString(), &list);
            item->setFlags(item->flags() | Qt::ItemIsUserCheckable);
            item->setCheckState(state);
        }
        // No focus frame around the current row: only the boxes are drawn.
        list.setFocusPolicy(Qt::NoFocus);
        list.resize(120, 80);
        list.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&list));
        auto row = [&list](int i) {
            QRect r = list.visualItemRect(list.item(i));
            return list.viewport()->grab(r.adjusted(0, 0, 24 - r.width(), 0)).toImage();
        };
        const Mark unticked = markIn(row(0));
        const Mark ticked = markIn(row(1));
        EXPECT_GE(unticked.contrast, 150);
        EXPECT_GT(ticked.asymmetry, 4);
        // One square box: no frame of the plain style's box peeks out beside
        // it.
        for (const Mark& m : {unticked, ticked})
            EXPECT_LE(std::abs(m.box.width() - m.box.height()), 1)
                << m.box.width() << "x" << m.box.height();

        QCheckBox box(QStringLiteral("x"));
        box.setChecked(true);
        box.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&box));
        QStyleOptionButton opt;
        opt.initFrom(&box);
        const QRect indicator =
            box.style()->subElementRect(QStyle::SE_CheckBoxIndicator, &opt, &box);
        // The indicator with a pixel of the window around it.
        const Mark tick = markIn(box.grab(indicator.adjusted(-1, -1, 1, 1)).toImage());
        EXPECT_GT(tick.asymmetry, 4);
    }
    engine.attach();
}

}  // namespace
}  // namespace kestrow::app
