// The conversion window: load, folder buttons, options and closing.
#include <gtest/gtest.h>

#include <QApplication>
#include <QBuffer>
#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QImage>
#include <QLineEdit>
#include <QPushButton>
#include <QTableWidget>
#include <QTimer>
#include <cstdlib>

#include "convert/ui/conversion_window.h"
#include "fixtures/json_file.h"
#include "fixtures/sfo_builder.h"
#include "fixtures/tree_listing.h"
#include "fixtures/vpk_builder.h"
#include "platform/program_folder.h"
#include "platform/text_codec.h"
#include "services/content_manager.h"
#include "services/fs.h"
#include "services/settings.h"
#include "services/text_file.h"
#include "ui/ui_fixture.h"

namespace kestrow::convert {
namespace {

using test::child;

// Drives a ConversionWindow through its widgets, found by object name, and checks what it shows,
// stores and converts. A UiFixture gives each test a program folder under a temporary directory
// and scripted dialogs. Order matters: saved folders and patches must be on disk before the window
// is constructed, because it loads them then. A dialog's answer must be queued before the click
// that raises it, because click() returns after the action has run.
TEST(ConversionWindowTest, LoadsCaptionsSavedFoldersAndPatches) {
    test::UiFixture f;
    std::string save = f.dir.mkdir("save");
    // The sdk folder does not exist and the msys2 one does, so Text3 must come up empty while
    // Text1 takes the saved path.
    textfile::writeText(f.app() + "/bin/Ver.ini",
                        "sdk=" + f.dir / "missing" + "\r\nmsys2=" + save + "\r\n");
    f.dir.write("app/游戏补丁/fix.zip", "x");
    ConversionWindow w(f.ctx);
    EXPECT_EQ(w.windowTitle(), QStringLiteral("Kestrow2.8版本"));
    EXPECT_EQ(child<QLineEdit>(&w, "Text1")->text().toStdString(), save);
    EXPECT_EQ(child<QLineEdit>(&w, "Text3")->text(), QString());
    auto* combo = child<QComboBox>(&w, "Combo1");
    // One fixed entry for using no patch, then the one zip in the patch folder: 1 + 1 = 2. The
    // fixed entry comes first and is the one selected.
    ASSERT_EQ(combo->count(), 2);
    EXPECT_EQ(combo->currentText(), QStringLiteral("不使用补丁"));
    EXPECT_EQ(combo->itemText(1), QStringLiteral("fix.zip"));
    for (int i = 1; i <= 10; ++i)
        EXPECT_FALSE(
            child<QCheckBox>(&w, QStringLiteral("Check%1").arg(i).toLatin1())->isChecked());
    EXPECT_EQ(child<QCheckBox>(&w, "Check7")->text(), QStringLiteral("后台模式"));
    EXPECT_EQ(child<QPushButton>(&w, "Command3")->text(), QStringLiteral("开始转换"));
}

// The rule works once and one way: ticking Check7 clears Check3 and Check4 at that moment but does
// not lock them, so background mode and a hidden tool window can both be set afterwards.
TEST(ConversionWindowTest, BackgroundModeUnticksTheToolWindowOptions) {
    test::UiFixture f;
    ConversionWindow w(f.ctx);
    auto* use7zG = child<QCheckBox>(&w, "Check3");
    auto* hideTool = child<QCheckBox>(&w, "Check4");
    auto* background = child<QCheckBox>(&w, "Check7");
    use7zG->setChecked(true);
    hideTool->setChecked(true);
    // click() emits clicked as well as toggled, as a user's press does; setChecked() emits toggled
    // alone.
    background->click();
    EXPECT_TRUE(background->isChecked());
    EXPECT_FALSE(use7zG->isChecked());
    EXPECT_FALSE(hideTool->isChecked());
    hideTool->click();  // may be ticked again afterwards
    EXPECT_TRUE(hideTool->isChecked());
    background->click();  // unticking changes nothing else
    EXPECT_TRUE(hideTool->isChecked());
    EXPECT_TRUE(w.options().hideToolWindow);
    EXPECT_FALSE(w.options().background);
}

// Each option box, made from its row of the options table, sets that row's
// field and no other.
TEST(ConversionWindowTest, EachOptionBoxSetsItsOwnField) {
    test::UiFixture f;
    ConversionWindow w(f.ctx);
    for (const auto& row : kConversionOptionRows) {
        if (!row.objectName) continue;  // the command line's own
        auto* box = child<QCheckBox>(&w, row.objectName);
        ASSERT_NE(box, nullptr);
        box->setChecked(true);
        const ConversionOptions o = w.options();
        // Rows are told apart by address, so both loops must take references into the table; a
        // copied row would never equal its own entry. With one box ticked, exactly one field may
        // be true.
        for (const auto& other : kConversionOptionRows)
            EXPECT_EQ(o.*other.field, &other == &row) << row.objectName << " sets " << other.flag;
        // Unticked again so that the next row starts from no ticked box; otherwise its check would
        // find two fields set.
        box->setChecked(false);
    }
}

TEST(ConversionWindowTest, FolderButtonsFillTheBoxAndStoreTheChoice) {
    test::UiFixture f;
    ConversionWindow w(f.ctx);
    auto* sourceBox = child<QLineEdit>(&w, "Text3");
    sourceBox->setText("typed");

    f.dialogs.setNextDirectory(std::nullopt);  // cancelled
    child<QPushButton>(&w, "Command1")->click();
    // messages() leaves out the folder dialog itself, which shown records first; the cancel then
    // adds this one message and the typed text survives.
    EXPECT_EQ(f.dialogs.messages(), std::vector<std::string>{"您没有选择任何有效目录!"});
    EXPECT_EQ(sourceBox->text(), QStringLiteral("typed"));
    EXPECT_EQ(f.dialogs.shown.front().text, "选择文加夹:");

    std::string src = f.dir.mkdir("源");
    std::string save = f.dir.mkdir("save");
    f.dialogs.setNextDirectory(src);
    child<QPushButton>(&w, "Command1")->click();
    f.dialogs.setNextDirectory(save);
    child<QPushButton>(&w, "Command2")->click();
    EXPECT_EQ(sourceBox->text().toStdString(), src);
    EXPECT_EQ(child<QLineEdit>(&w, "Text1")->text().toStdString(), save);
    EXPECT_EQ(settings::readSetting(f.app() + "/bin/Ver.ini", "sdk"), src);
    EXPECT_EQ(settings::readSetting(f.app() + "/bin/Ver.ini", "msys2"), save);
    // Compared as raw bytes: the file is GBK with CRLF line ends, and the non-ASCII folder name in
    // src would expose a file left in UTF-8. sdk stays ahead of msys2.
    EXPECT_EQ(test::readFile(f.app() + "/bin/Ver.ini"),
              platform::utf8ToGbk("sdk=" + src + "\r\nmsys2=" + save + "\r\n"));

    // The dialog opens at the box's folder (the source box now names src);
    // an empty box leaves the dialog its own choice.
    f.dialogs.setNextDirectory(std::nullopt);
    child<QPushButton>(&w, "Command1")->click();
    // The four openings are Command1 cancelled, Command1 choosing src, Command2 choosing save, and
    // the Command1 just cancelled, which is index 3.
    ASSERT_EQ(f.dialogs.folderStarts.size(), 4u);
    EXPECT_EQ(f.dialogs.folderStarts[2], "");  // Command2 with Text1 empty
    EXPECT_EQ(f.dialogs.folderStarts[3], src);
}

// The folder below save (with its trailing "/") of the game whose package
// lists entries: one that holds a param.sfo and an eboot.bin of the size
// the package gives its eboot.bin. Empty when none does.
std::string gameFolderOf(const std::string& save, const std::vector<std::string>& files,
                         const test::JsonValue& entries) {
    const std::string tail = "sce_sys/param.sfo";
    std::string folder;
    for (const auto& p : files) {
        if (p.size() <= tail.size() || p.compare(p.size() - tail.size(), tail.size(), tail) != 0)
            continue;
        const std::string base = p.substr(0, p.size() - tail.size());
        const std::string eboot = save + "/" + base + "eboot.bin";
        if (!fs::isFile(eboot)) continue;
        for (std::size_t i = 0; i < entries.size(); ++i)
            if (test::text(entries.at(i)["name"]) == "eboot.bin" &&
                fs::fileSize(eboot) == static_cast<std::uint64_t>(entries.at(i)["size"].toDouble()))
                folder = base;
    }
    return folder;
}

// The real homebrew packages, from a folder whose name has Chinese and a
// space, converted from the window with its default options: every file of
// every package arrives in the save root with its size, and each game is
// recorded. (The Windows package's check runs this in the unpacked program
// folder, on the DLLs it ships.)
TEST(ConversionWindowTest, RealPackagesConvertFromTheWindow) {
    const std::string real = std::string(KESTROW_REALDATA) + "/vpk";
    if (!fs::isDir(real)) GTEST_SKIP() << "no real packages";
    test::UiFixture f;
    const std::string src = f.dir.mkdir("真实 游戏");
    std::vector<std::string> vpks;
    for (const auto& file : fs::listFiles(real))
        if (fs::kindOf(file) == "VPK" && fs::copyFile(file, src + "/" + fs::fileName(file)))
            vpks.push_back(file);
    ASSERT_FALSE(vpks.empty());
    ConversionWindow w(f.ctx);
    const std::string save = f.dir.mkdir("存档 目录");
    child<QLineEdit>(&w, "Text1")->setText(QString::fromStdString(save));
    child<QLineEdit>(&w, "Text3")->setText(QString::fromStdString(src));
    child<QPushButton>(&w, "Command3")->click();
    test::finishBatch(&w);
    EXPECT_EQ(f.dialogs.messages(),
              std::vector<std::string>{std::to_string(vpks.size()) + " 个vpk处理完成"});

    std::vector<std::string> files;
    std::vector<std::uint64_t> sizes;
    for (const auto& e : test::walkTree(save)) {
        if (e.kind != test::TreeEntry::File) continue;
        files.push_back(e.path);
        sizes.push_back(e.size);
    }
    for (const auto& vpk : vpks) {
        const auto entries =
            test::readJson(vpk + ".json")["zip_entries_in_central_directory_order"];
        ASSERT_GT(entries.size(), 0u) << vpk;
        const std::string folder = gameFolderOf(save, files, entries);
        ASSERT_FALSE(folder.empty()) << vpk;
        for (std::size_t i = 0; i < entries.size(); ++i) {
            const auto e = entries.at(i);
            if (e["is_dir"].toBool()) continue;
            const std::string name = test::text(e["name"]);
            EXPECT_EQ(fs::fileSize(save + "/" + folder + name),
                      static_cast<std::uint64_t>(e["size"].toDouble()))
                << vpk << ": " << name;
        }
    }
    const std::string record =
        platform::gbkToUtf8(test::readFile(f.app() + platform::kConversionRecord));
    std::size_t lines = 0;
    for (std::size_t pos = record.find("\r\n"); pos != std::string::npos;
         pos = record.find("\r\n", pos + 2))
        ++lines;
    EXPECT_EQ(lines, vpks.size()) << record;
}

TEST(ConversionWindowTest, StartRunsABatchWithTheWindowsOptions) {
    test::UiFixture f;
    ConversionWindow w(f.ctx);
    child<QLineEdit>(&w, "Text1")->setText(QString::fromStdString(f.dir.mkdir("save")));
    child<QLineEdit>(&w, "Text3")->setText(QString::fromStdString(f.dir.mkdir("empty")));
    child<QPushButton>(&w, "Command3")->click();
    test::finishBatch(&w);
    EXPECT_EQ(f.dialogs.messages(), std::vector<std::string>{"0 个vpk处理完成"});
    EXPECT_EQ(child<QLineEdit>(&w, "Text4")->text(), QStringLiteral("0/0"));
    EXPECT_TRUE(child<QPushButton>(&w, "Command3")->isEnabled());
}

// 预览 opens the batch's plan as a table (sortable, with the icon as a
// thumbnail); its 开始转换 converts what it shows; 导出报告 then writes the
// batch's rows.
TEST(ConversionWindowTest, PreviewStartsTheBatchItShowsAndTheReportFollows) {
    test::UiFixture f;
    f.dir.mkdir("src");
    const std::string icon = [] {
        QImage image(8, 8, QImage::Format_Indexed8);
        image.setColorCount(1);
        image.setColor(0, qRgb(200, 0, 0));
        image.fill(0);
        QByteArray png;
        QBuffer buffer(&png);
        buffer.open(QIODevice::WriteOnly);
        image.save(&buffer, "PNG");
        return png.toStdString();
    }();
    test::writeZip(f.dir / "src/A.vpk", {{"sce_sys/param.sfo", test::appSfo("PCSE00001", "Alpha")},
                                         {"sce_sys/icon0.png", icon},
                                         {"eboot.bin", "SCE"}});
    test::writeZip(f.dir / "src/B.vpk", {{"sce_sys/param.sfo", test::appSfo("PCSE00002", "Beta")},
                                         {"eboot.bin", "SCE-SCE-SCE-SCE"}});
    ConversionWindow w(f.ctx);
    auto* report = child<QPushButton>(&w, "CommandReport");
    EXPECT_FALSE(report->isEnabled());
    child<QLineEdit>(&w, "Text1")->setText(QString::fromStdString(f.dir.mkdir("save")));
    child<QLineEdit>(&w, "Text3")->setText(QString::fromStdString(f.dir / "src"));

    QStringList titles;
    bool thumbnail = false;
    child<QPushButton>(&w, "CommandPreview")->click();
    test::finishBatch(&w);
    {
        auto* dialog = w.findChild<QDialog*>("previewDialog");
        ASSERT_NE(dialog, nullptr);
        EXPECT_TRUE(dialog->isVisible());
        auto* table = child<QTableWidget>(dialog, "previewTable");
        ASSERT_EQ(table->rowCount(), 2);
        table->sortByColumn(2, Qt::DescendingOrder);  // by title
        for (int r = 0; r < table->rowCount(); ++r) titles << table->item(r, 2)->text();
        thumbnail = !table->item(titles.indexOf("Alpha"), 0)->icon().isNull();
        // A package added after the preview is not part of its batch.
        f.dir.write("src/C.vpk",
                    test::zipBytes({{"sce_sys/param.sfo", test::appSfo("PCSE00003", "Gamma")},
                                    {"eboot.bin", "SCE"}}));
        child<QPushButton>(dialog, "previewStartButton")->click();
    }
    test::finishBatch(&w);
    EXPECT_EQ(titles, (QStringList{"Beta", "Alpha"}));
    EXPECT_TRUE(thumbnail);
    EXPECT_EQ(f.dialogs.messages(), std::vector<std::string>{"2 个vpk处理完成"});
    EXPECT_FALSE(fs::exists(f.dir / "save/C"));

    ASSERT_TRUE(report->isEnabled());
    f.dialogs.saveFiles.push_back(f.dir / "convert.csv");
    report->click();
    EXPECT_EQ(f.dialogs.messages().back(), "报告已导出到 " + (f.dir / "convert.csv") + "（2 行）");
    const std::string csv = test::readFile(f.dir / "convert.csv");
    EXPECT_NE(csv.find("PCSE00002,Beta,游戏,01.00"), std::string::npos) << csv;
}

#ifndef _WIN32
// The button beside the save-root box: the content manager's folder, a
// choice between accounts, or why there is none. The settings are read
// below the test's folder (XDG_CONFIG_HOME, HOME); on Windows the finder
// reads the registry, which its own test covers.
TEST(ConversionWindowTest, ContentManagerButtonFillsTheSaveRoot) {
    test::UiFixture f;
    const char* oldHome = std::getenv("HOME");
    const std::string home = oldHome ? oldHome : "";
    ::setenv("XDG_CONFIG_HOME", (f.dir / "config").c_str(), 1);
    ::setenv("HOME", (f.dir / "home").c_str(), 1);
    ConversionWindow w(f.ctx);
    auto* box = child<QLineEdit>(&w, "Text1");
    auto* button = child<QPushButton>(&w, "CommandContentManager");

    box->setText("before");
    button->click();  // nothing set anywhere
    EXPECT_EQ(box->text(), QStringLiteral("before"));
    ASSERT_EQ(f.dialogs.messages().size(), 1u);
    EXPECT_NE(f.dialogs.messages()[0].find("找不到内容管理助手"), std::string::npos);

    f.dir.write("config/codestation/qcma.conf",
                "[General]\nappsPath=" + (f.dir / "Vita") + "\nlastAccountId=ffffffffffffffff\n");
    button->click();
    EXPECT_EQ(f.dialogs.messages().back(),
              std::string("没有找到内容管理助手的psp存档目录：") + contentmanager::kNotConnected);
    EXPECT_EQ(box->text(), QStringLiteral("before"));

    f.dir.write("config/codestation/qcma.conf",
                "[General]\nappsPath=" + (f.dir / "Vita") + "\nlastAccountId=0a1b2c3d4e5f6789\n");
    button->click();
    EXPECT_EQ(box->text().toStdString(), f.dir / "Vita/PSAVEDATA/0a1b2c3d4e5f6789");

    // Two accounts in the default folder: the user picks one, or none.
    fs::removeTree(f.dir / "config");
    f.dir.mkdir("home/PS Vita/PSAVEDATA/1111111111111111");
    f.dir.mkdir("home/PS Vita/PSAVEDATA/2222222222222222");
    f.dialogs.choices = {1, std::nullopt};
    button->click();
    EXPECT_EQ(box->text().toStdString(), f.dir / "home/PS Vita/PSAVEDATA/2222222222222222");
    ASSERT_EQ(f.dialogs.offered.size(), 1u);
    EXPECT_EQ(f.dialogs.offered[0].size(), 2u);
    box->setText("kept");
    button->click();
    EXPECT_EQ(box->text(), QStringLiteral("kept"));

    ::unsetenv("XDG_CONFIG_HOME");
    ::setenv("HOME", home.c_str(), 1);
}
#endif

}  // namespace
}  // namespace kestrow::convert
