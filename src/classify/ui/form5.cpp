/*
 * Shows the window for sorting a folder of VPK files into a classification folder and leaves the
 * work to a ClassificationDriver. The driver is given the form itself as its view: the small
 * getters hand it the folders and options, and the setters bring progress and problems back to the
 * widgets. The constructor builds the widgets and then calls load() to fill them from the saved
 * settings. A press of the start button stays inside driver_->start() until the batch ends, and
 * the stop button reaches the same driver in the meantime.
 */
#include "classify/ui/form5.h"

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

#include "platform/program_folder.h"
#include "platform/qt/path_box.h"
#include "platform/qt/qt_platform.h"
#include "platform/qt/widgets.h"
#include "services/folder_pick.h"

namespace kestrow::classify {

using platform::qs;
using platform::us;

Form5::Form5(app::AppContext& ctx, QWidget* parent)
    : QWidget(parent), ctx_(ctx), services_(ctx.platform, this) {
    setObjectName("Form5");
    setWindowTitle(QStringLiteral("批量vpk分类"));
    // The form is passed as the view before its widgets exist. The getters and setters dereference
    // those widgets, so none may be called until the code below has created them.
    driver_ = std::make_unique<ClassificationDriver>(ctx_.programFolder, services_.platform, *this);

    auto label = [this](const char* name, const QString& text) {
        return platform::namedLabel(this, name, text);
    };
    auto button = [this](const char* name, const QString& text) {
        return platform::namedButton(this, name, text);
    };

    auto* grid = new QGridLayout;
    auto classRow = platform::addPathRow(grid, 0, this, "Label2", "Text1", "Command2",
                                         QStringLiteral("选择vpk分类目录"));
    auto sourceRow = platform::addPathRow(grid, 1, this, "Label3", "Text3", "Command1",
                                          QStringLiteral("选择批量vpk目录"));
    text1_ = classRow.box;
    text3_ = sourceRow.box;
    // The numbers cross over: Command2 belongs to Text1, the classification folder, and Command1
    // to Text3, the VPK source. The connections below depend on this pairing.
    auto* command2 = classRow.button;
    auto* command1 = sourceRow.button;
    text1_->setToolTip(QStringLiteral("分类后的vpk放到这里，可把文件夹拖到这里"));
    text3_->setToolTip(QStringLiteral("要分类的vpk所在目录，可把文件夹拖到这里"));

    combo1_ = new QComboBox(this);
    combo1_->setObjectName("Combo1");
    // Being editable, the box can hold text other than the three listed modes, and duplicateMode()
    // returns it as typed.
    combo1_->setEditable(true);
    combo1_->setToolTip(QStringLiteral("分类目录里已有同一个vpk时的做法"));
    grid->addWidget(label("Label4", QStringLiteral("vpk重复")), 2, 0);
    grid->addWidget(combo1_, 2, 1, 1, 2);

    check1_ = new QCheckBox(QStringLiteral("使用对照表重命名分类文件夹"), this);
    check1_->setObjectName("Check1");
    check1_->setToolTip(QStringLiteral("按对照表把分类文件夹改成游戏名称"));

    command3_ = button("Command3", QStringLiteral("开始分类"));
    command3_->setMinimumHeight(32);
    stop_ = button("CommandStop", QStringLiteral("停止"));
    stop_->setMinimumHeight(32);
    stop_->setEnabled(false);
    command3_->setToolTip(QStringLiteral("把vpk目录里的全部vpk分类到分类目录"));
    stop_->setToolTip(QStringLiteral("当前文件处理完后结束本次分类"));
    auto* buttons = new QHBoxLayout;
    buttons->addWidget(command3_, 3);
    buttons->addWidget(stop_, 1);

    text2_ = platform::statusBox(this, "Text2");
    auto* progress = new QHBoxLayout;
    progress->addWidget(label("Label1", QStringLiteral("进度：")));
    progress->addWidget(text2_, 1);
    bar_ = platform::batchProgressBar(this);

    // Files left where they were, under the status.
    problems_ = new platform::ProblemsPanel(this, QStringLiteral("留在原处"));

    auto* top = new QVBoxLayout(this);
    top->addLayout(grid);
    top->addWidget(check1_);
    top->addLayout(buttons);
    top->addLayout(progress);
    top->addWidget(bar_);
    // The only stretch in this column, so the list takes the extra height when the window grows.
    top->addWidget(problems_, 1);

    connect(command1, &QPushButton::clicked, this, &Form5::chooseVpkFolder);
    connect(command2, &QPushButton::clicked, this, &Form5::chooseClassFolder);
    connect(command3_, &QPushButton::clicked, this, &Form5::startBatch);
    connect(stop_, &QPushButton::clicked, this, [this] { driver_->stop(); });

    resize(560, 200);
    // Comes last because it writes to combo1_, text1_ and text3_.
    load();
}

Form5::~Form5() = default;

void Form5::load() {
    // Clearing first keeps a repeated load from listing the modes twice. The duplicate mode goes
    // back to the first entry; only the two folders come from the settings.
    combo1_->clear();
    combo1_->addItems({qs(kKeepDuplicates), qs(kDeleteDuplicates), qs(kRenameDuplicates)});
    combo1_->setCurrentIndex(0);
    ClassificationWindowState s = loadClassificationWindow(ctx_.programFolder);
    text1_->setText(qs(s.classificationFolder));
    text3_->setText(qs(s.vpkSource));
}

// These getters read the controls at each call and cache nothing, so an edit made during a batch
// shows up at the next read.
std::string Form5::classificationFolder() { return us(text1_->text()); }
std::string Form5::vpkSource() { return us(text3_->text()); }
std::string Form5::duplicateMode() { return us(combo1_->currentText()); }
bool Form5::useLookupTable() { return check1_->isChecked(); }
void Form5::setProgress(const std::string& text) { text2_->setText(qs(text)); }
void Form5::setFraction(double fraction) { platform::showFraction(bar_, fraction); }

void Form5::setProblems(const std::vector<FileProblem>& problems) {
    problems_->setProblems(problems);
}

void Form5::chooseVpkFolder() {
    // An empty result leaves the box as it was. Text typed into the box is not stored from here;
    // only a pick goes through the settings file.
    if (auto f = paths::pickAndStoreFolder(*services_.platform.dialogs,
                                           ctx_.programFolder + platform::kClassificationSettings, "sdk",
                                           us(text3_->text())))
        text3_->setText(qs(*f));
}

void Form5::chooseClassFolder() {
    if (auto f = paths::pickAndStoreFolder(*services_.platform.dialogs,
                                           ctx_.programFolder + platform::kClassificationSettings, "msys2",
                                           us(text1_->text())))
        text1_->setText(qs(*f));
}

void Form5::startBatch() {
    // One batch at a time: the window stays live during a batch, so the
    // button is off until it ends.
    if (driver_->running()) return;
    command3_->setEnabled(false);
    stop_->setEnabled(true);
    driver_->start();
    stop_->setEnabled(false);
    // Also reached when start() returns without having run a batch, so the buttons go back to idle
    // either way.
    command3_->setEnabled(true);
}

void Form5::closeEvent(QCloseEvent* e) {
    // The event goes along with the question because Qt closes the window unless the event is
    // ignored.
    platform::askToEndProgram(services_.platform, e, "确定要退出本工具并停止转换吗？");
}

}  // namespace kestrow::classify
