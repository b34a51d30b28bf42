/*
 * Builds a form with numbered option boxes and acts as the view of a ConversionDriver, which reads
 * the settings through options() and reports back through the setters. The number of a check box
 * ties together its caption, tooltip, object name and option field, so these places have to change
 * together. The constructor creates the driver, lays out the widgets, connects them and then loads
 * the stored paths and patches. A batch runs inside startBatch(), which switches the two buttons
 * around the driver's call.
 */
#include "convert/ui/form1.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

#include "convert/conversion_window.h"
#include "platform/program_folder.h"
#include "platform/qt/path_box.h"
#include "platform/qt/qt_platform.h"
#include "platform/qt/widgets.h"
#include "services/folder_pick.h"

namespace kestrow::convert {

using platform::qs;
using platform::us;

Form1::Form1(app::AppContext& ctx, QWidget* parent)
    : QWidget(parent), ctx_(ctx), services_(ctx.platform, this) {
    setObjectName("Form1");
    setWindowTitle(QStringLiteral("Kestrow2.8版本"));
    driver_ = std::make_unique<ConversionDriver>(ctx_.programFolder, services_.platform, *this);

    auto* grid = new QGridLayout;
    auto label = [this](const char* name, const QString& text) {
        return platform::namedLabel(this, name, text);
    };
    auto button = [this](const char* name, const QString& text) {
        return platform::namedButton(this, name, text);
    };

    auto saveRow = platform::addPathRow(grid, 0, this, "Label2", "Text1", "Command2",
                                        QStringLiteral("设置psp存档路径"));
    auto sourceRow = platform::addPathRow(grid, 1, this, "Label3", "Text3", "Command1",
                                          QStringLiteral("选择批量vpk目录"));
    text1_ = saveRow.box;
    text3_ = sourceRow.box;
    auto* command2 = saveRow.button;
    auto* command1 = sourceRow.button;
    text1_->setToolTip(QStringLiteral("psp存档的保存目录，可把文件夹拖到这里"));
    text3_->setToolTip(QStringLiteral("要转换的vpk所在目录，可把文件夹或文件拖到这里"));

    combo1_ = new QComboBox(this);
    combo1_->setObjectName("Combo1");
    combo1_->setEditable(true);
    combo1_->setToolTip(QStringLiteral("转换时一并装上的游戏补丁，也可直接输入"));
    grid->addWidget(label("Label4", QStringLiteral("游戏补丁：")), 2, 0);
    grid->addWidget(combo1_, 2, 1, 1, 2);

    // Entry 0 is a filler, so that the index equals the box number: captions[7] is the text of
    // Check7, which options() reads into background. A caption added in the middle would shift the
    // ones after it away from their fields.
    static const char* const captions[] = {
        nullptr,
        "创建存档文件夹名称为tlties_id",
        "创建小vpk安装包",
        "使用图形7zg解压有报错提示",
        "最小化解压窗口",
        "完成转换后移出",
        "自动重命名lnk后缀并记录，配合“Dunmere0.9.3及以上“使用",
        "后台模式",
        "zip和rar转换开启",
        "自动打包dlc为zip格式",
        "检查是否是恶意程序",
    };
    auto* checks = new QGridLayout;
    for (int i = 1; i <= 10; ++i) {
        check_[i] = new QCheckBox(QString::fromUtf8(captions[i]), this);
        check_[i]->setObjectName(QStringLiteral("Check%1").arg(i));
    }
    // Options that mean nothing on Linux say so.
    for (int i : {3, 4})
        check_[i]->setToolTip(QStringLiteral("在 Linux 上无效果：解压总在后台进行，没有解压窗口"));
    check_[1]->setToolTip(QStringLiteral("存档文件夹以游戏的TITLE_ID命名"));
    check_[2]->setToolTip(QStringLiteral("另外生成一个小的vpk安装包"));
    check_[5]->setToolTip(QStringLiteral("转换完成的vpk移到另一个目录"));
    check_[6]->setToolTip(QStringLiteral("把lnk后缀的文件改名，并记录改过的名字"));
    check_[7]->setToolTip(QStringLiteral("转换中不再提问，工具窗口隐藏"));
    check_[8]->setToolTip(QStringLiteral("也转换含游戏的 zip 和 rar 压缩包"));
    check_[9]->setToolTip(QStringLiteral("把游戏的dlc打包成zip文件"));
    check_[10]->setToolTip(QStringLiteral("转换时检查eboot.bin和SUPRX是否为恶意程序"));
    // Two columns; the long link-renaming caption gets a row of its own.
    const int order[] = {1, 2, 3, 4, 5, 7, 8, 9, 10};
    int row = 0, col = 0;
    for (int i : order) {
        checks->addWidget(check_[i], row, col);
        if (++col == 2) col = 0, ++row;
    }
    // The nine boxes of order fill rows 0 to 3 and the left half of row 4, leaving col at 1, so
    // row becomes 5 and box 6 gets that row across both columns. Without this step box 6 would be
    // laid over box 10.
    if (col) ++row;
    checks->addWidget(check_[6], row, 0, 1, 2);

    command3_ = button("Command3", QStringLiteral("开始转换"));
    command3_->setMinimumHeight(32);
    stop_ = button("CommandStop", QStringLiteral("停止"));
    stop_->setMinimumHeight(32);
    // No batch runs yet; startBatch() enables the button for as long as there is something to
    // stop.
    stop_->setEnabled(false);
    command3_->setToolTip(QStringLiteral("按上面的设置转换目录里的全部vpk"));
    stop_->setToolTip(QStringLiteral("当前文件停下后结束本次转换"));
    auto* buttons = new QHBoxLayout;
    buttons->addWidget(command3_, 3);
    buttons->addWidget(stop_, 1);

    text2_ = platform::statusBox(this, "Text2");
    text4_ = platform::statusBox(this, "Text4");
    auto* status = new QGridLayout;
    status->addWidget(label("Label1", QStringLiteral("进度：")), 0, 0);
    status->addWidget(text2_, 0, 1);
    status->addWidget(label("Label5", QStringLiteral("完成数/总数:")), 1, 0);
    status->addWidget(text4_, 1, 1);
    progress_ = platform::batchProgressBar(this);
    status->addWidget(progress_, 2, 0, 1, 2);

    // Files that ended early, under the status.
    problems_ = new platform::ProblemsPanel(this, QStringLiteral("未完成"));

    auto* top = new QVBoxLayout(this);
    top->addLayout(grid);
    top->addLayout(checks);
    top->addLayout(buttons);
    top->addLayout(status);
    top->addWidget(problems_, 1);

    platform::chainTabs({text1_, command2, text3_, command1, combo1_});
    QWidget* previous = combo1_;
    for (int i : order) {
        QWidget::setTabOrder(previous, check_[i]);
        previous = check_[i];
    }
    // Box 6 is not in order, so it is linked by hand after the last box, which matches its place
    // at the bottom of the grid.
    platform::chainTabs({previous, check_[6], command3_, stop_});

    connect(command1, &QPushButton::clicked, this, &Form1::chooseSource);
    connect(command2, &QPushButton::clicked, this, &Form1::chooseSaveRoot);
    connect(command3_, &QPushButton::clicked, this, &Form1::startBatch);
    connect(stop_, &QPushButton::clicked, this, [this] { driver_->stop(); });
    // clicked comes from the user's clicks and not from setChecked(), so setting the box in code
    // leaves boxes 3 and 4 as they are.
    connect(check_[7], &QCheckBox::clicked, this, &Form1::check7Clicked);

    resize(560, 420);
    // Comes last because it writes into the path boxes and the patch list made above.
    load();
}

Form1::~Form1() = default;

void Form1::load() {
    ConversionWindowState s = loadConversionWindow(ctx_.programFolder);
    text1_->setText(qs(s.saveRoot));
    text3_->setText(qs(s.sourceFolder));
    // Emptied first, so that loading again does not list the patches twice. The first patch
    // becomes the current one.
    combo1_->clear();
    for (const auto& item : s.patches) combo1_->addItem(qs(item));
    combo1_->setCurrentIndex(0);
}

// Reads the widgets anew at each call, so the result is what the form shows at that moment. Fields
// without a box here, such as ignoreSpace, keep the value ConversionOptions gives them.
// smallInstaller and zipDlc also raise the space that packageNeed() counts for a package.
ConversionOptions Form1::options() {
    ConversionOptions o;
    o.saveRoot = us(text1_->text());
    o.sourceFolder = us(text3_->text());
    o.titleIdNames = check_[1]->isChecked();
    o.smallInstaller = check_[2]->isChecked();
    o.use7zG = check_[3]->isChecked();
    o.hideToolWindow = check_[4]->isChecked();
    o.moveOut = check_[5]->isChecked();
    o.renameLnk = check_[6]->isChecked();
    o.background = check_[7]->isChecked();
    o.archives = check_[8]->isChecked();
    o.zipDlc = check_[9]->isChecked();
    o.scanModules = check_[10]->isChecked();
    // The list is editable, so this is the typed text when the user entered a patch of their own.
    o.patch = us(combo1_->currentText());
    return o;
}

void Form1::setStatus(const std::string& text) { text2_->setText(qs(text)); }
void Form1::setCount(const std::string& text) { text4_->setText(qs(text)); }

void Form1::setProgress(double fraction) { platform::showFraction(progress_, fraction); }

void Form1::setProblems(const std::vector<FileProblem>& problems) {
    problems_->setProblems(problems);
}

void Form1::chooseSource() {
    // The box changes when a folder comes back; an empty result leaves the old path standing.
    if (auto f = paths::pickAndStoreFolder(*services_.platform.dialogs,
                                           ctx_.programFolder + platform::kConversionSettings, "sdk",
                                           us(text3_->text())))
        text3_->setText(qs(*f));
}

void Form1::chooseSaveRoot() {
    if (auto f = paths::pickAndStoreFolder(*services_.platform.dialogs,
                                           ctx_.programFolder + platform::kConversionSettings, "msys2",
                                           us(text1_->text())))
        text1_->setText(qs(*f));
}

// The buttons rely on driver_->start() lasting for the whole batch: stop_ is enabled before the
// call and disabled right after it. If start() returned while files were still being converted,
// the user could no longer stop them from here.
void Form1::startBatch() {
    if (driver_->running()) return;  // one batch at a time
    command3_->setEnabled(false);
    stop_->setEnabled(true);
    driver_->start();
    stop_->setEnabled(false);
    command3_->setEnabled(true);
}

// Background mode switches off hideToolWindow (box 4) and use7zG (box 3). It works one way:
// unticking box 7 does not restore them, and ticking either of them later does not clear box 7.
void Form1::check7Clicked(bool checked) {
    if (!checked) return;
    check_[4]->setChecked(false);
    check_[3]->setChecked(false);
}

// The driver is not stopped here; the question and what follows from the answer are left to
// askToEndProgram, which gets the close event for that.
void Form1::closeEvent(QCloseEvent* e) {
    platform::askToEndProgram(services_.platform, e, "确定要退出本工具并停止转换吗？");
}

}  // namespace kestrow::convert
