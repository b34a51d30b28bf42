/*
 * Puts the classification batch behind a Qt window. The start button hands the driver to a batch
 * thread, and the driver reaches the controls through WindowView, which carries each read and each
 * update over to the window's thread. Stopping goes the other way, straight from the window to the
 * driver's atomic flag. The window has to outlive a running batch, so its destructor ends the
 * batch first.
 */
#include "classify/ui/classification_window.h"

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
#include "platform/qt/qt_platform.h"
#include "services/fs.h"
#include "ui/batch_thread.h"
#include "ui/path_box.h"
#include "ui/report_export.h"
#include "ui/widgets.h"

namespace kestrow::classify {

using platform::qs;
using platform::us;

namespace {

// The window as the batch's thread reaches it: the boxes are read on the
// window's thread when the batch asks for them, what it shows is posted.
class WindowView : public ClassificationView {
public:
    // Both references are kept, not copied, so the thread object and the window must outlive this
    // view.
    WindowView(ui::BatchThread& thread, ClassificationView& window) : t_(thread), w_(window) {}
    std::string classificationFolder() override {
        // The batch needs the value to go on, so call() has to wait for the window's thread to
        // answer. Widgets may be used on that thread alone, which is why the box is not read
        // directly from here.
        return t_.call([this] { return w_.classificationFolder(); });
    }
    std::string vpkSource() override {
        return t_.call([this] { return w_.vpkSource(); });
    }
    std::string duplicateMode() override {
        return t_.call([this] { return w_.duplicateMode(); });
    }
    bool useLookupTable() override {
        return t_.call([this] { return w_.useLookupTable(); });
    }
    void setProgress(const std::string& text) override {
        // The text is captured by value: the posted work may run after this function has returned
        // and the caller's string is gone. The other posted updates copy their arguments for the
        // same reason.
        t_.post([this, text] { w_.setProgress(text); });
    }
    void setFraction(double fraction) override {
        t_.post([this, fraction] { w_.setFraction(fraction); });
    }
    void setProblems(const std::vector<FileProblem>& problems) override {
        t_.post([this, problems] { w_.setProblems(problems); });
    }
    void setRunning(bool running) override {
        t_.post([this, running] { w_.setRunning(running); });
    }

private:
    ui::BatchThread& t_;
    ClassificationView& w_;
};

}  // namespace

ClassificationWindow::ClassificationWindow(ui::AppContext& ctx, QWidget* parent)
    : QWidget(parent), ctx_(ctx), services_(ctx.platform, this) {
    setObjectName("Form5");
    setWindowTitle(QStringLiteral("批量vpk分类"));
    // Order matters here: the view keeps a reference to the batch thread, and the driver is given
    // both that thread's platform and the view. The driver thus works with the platform meant for
    // the batch, not with services_.platform directly.
    batch_ = new ui::BatchThread(services_.platform, this);
    batchView_ = std::make_unique<WindowView>(*batch_, *this);
    driver_ =
        std::make_unique<ClassificationDriver>(ctx_.programFolder, batch_->platform(), *batchView_);

    auto label = [this](const char* name, const QString& text) {
        return ui::namedLabel(this, name, text);
    };

    auto* grid = new QGridLayout;
    auto classRow = ui::addPathRow(grid, 0, this, "Label2", "Text1", "Command2",
                                   QStringLiteral("选择vpk分类目录"));
    auto sourceRow = ui::addPathRow(grid, 1, this, "Label3", "Text3", "Command1",
                                    QStringLiteral("选择批量vpk目录"));
    classFolderBox_ = classRow.box;
    sourceBox_ = sourceRow.box;
    auto* classFolderButton = classRow.button;
    auto* sourceButton = sourceRow.button;
    classFolderBox_->setToolTip(QStringLiteral("分类后的vpk放到这里，可把文件夹拖到这里"));
    sourceBox_->setToolTip(QStringLiteral("要分类的vpk所在目录，可把文件夹拖到这里"));

    duplicateCombo_ = new QComboBox(this);
    duplicateCombo_->setObjectName("Combo1");
    // Being editable, the box can hold typed text, so duplicateMode() may return something other
    // than the three captions of kDuplicateModeRows.
    duplicateCombo_->setEditable(true);
    duplicateCombo_->setToolTip(QStringLiteral("分类目录里已有同一个vpk时的做法"));
    grid->addWidget(label("Label4", QStringLiteral("vpk重复")), 2, 0);
    grid->addWidget(duplicateCombo_, 2, 1, 1, 2);

    lookupTableCheck_ = new QCheckBox(QStringLiteral("使用对照表重命名分类文件夹"), this);
    lookupTableCheck_->setObjectName("Check1");
    lookupTableCheck_->setToolTip(QStringLiteral("按对照表把分类文件夹改成游戏名称"));

    auto buttons = ui::startStopRow(this, "Command3", QStringLiteral("开始分类"),
                                    QStringLiteral("把vpk目录里的全部vpk分类到分类目录"),
                                    "CommandStop", QStringLiteral("当前文件处理完后结束本次分类"));
    startButton_ = buttons.start;
    stopButton_ = buttons.stop;
    reportButton_ =
        ui::reportButton(this, "CommandReport",
                         QStringLiteral("把上次分类的结果存为表格（CSV），可用电子表格程序打开"));
    buttons.layout->addWidget(reportButton_, 1);

    progressBox_ = ui::statusBox(this, "Text2", QStringLiteral("进度"));
    auto* progress = new QHBoxLayout;
    progress->addWidget(label("Label1", QStringLiteral("进度：")));
    progress->addWidget(progressBox_, 1);
    bar_ = ui::batchProgressBar(this);

    // Files left where they were, under the status.
    problems_ = new ui::ProblemsPanel(this, QStringLiteral("留在原处"));

    auto* top = new QVBoxLayout(this);
    top->addLayout(grid);
    top->addWidget(lookupTableCheck_);
    top->addLayout(buttons.layout);
    top->addLayout(progress);
    top->addWidget(bar_);
    top->addWidget(problems_, 1);
    top->addStretch(0);  // without the list, room left over goes to the bottom

    connect(sourceButton, &QPushButton::clicked, this, &ClassificationWindow::chooseVpkFolder);
    connect(classFolderButton, &QPushButton::clicked, this,
            &ClassificationWindow::chooseClassFolder);
    connect(startButton_, &QPushButton::clicked, this, &ClassificationWindow::startBatch);
    // Called directly on the window's thread, because the batch thread is busy inside start().
    // That works since stop() does no more than set an atomic flag, which the batch sees later.
    connect(stopButton_, &QPushButton::clicked, this, [this] { driver_->stop(); });
    connect(reportButton_, &QPushButton::clicked, this, &ClassificationWindow::exportReport);

    ui::scrollWhenTooSmall(this);
    resize(560, 200);
    // Comes after the widgets are built, since it writes into the combo box and both path boxes.
    load();
}

// The batch ends before the logic it runs goes.
ClassificationWindow::~ClassificationWindow() {
    // Members are destroyed after this body, driver_ before batchView_, so a batch still running
    // past this point would use freed objects. finish() is given the stop action so that closing
    // need not wait for the whole folder to be classified.
    batch_->finish([this] { driver_->stop(); });
}

void ClassificationWindow::load() {
    duplicateCombo_->clear();
    // The captions are shown unchanged because the text read back by duplicateMode() is what the
    // classification compares. Index 0 is the "keep" row, the same default the command line uses.
    for (const auto& row : kDuplicateModeRows) duplicateCombo_->addItem(qs(row.caption));
    duplicateCombo_->setCurrentIndex(0);
    ClassificationSettings s = loadClassificationSettings(ctx_.programFolder);
    classFolderBox_->setText(qs(s.classificationFolder));
    sourceBox_->setText(qs(s.vpkSource));
}

// These getters return what the controls show at the moment of the call, so an edit during a batch
// reaches the next read. They touch widgets and so must run on the window's thread; the batch
// comes through WindowView.
std::string ClassificationWindow::classificationFolder() { return us(classFolderBox_->text()); }
std::string ClassificationWindow::vpkSource() { return us(sourceBox_->text()); }
std::string ClassificationWindow::duplicateMode() { return us(duplicateCombo_->currentText()); }
bool ClassificationWindow::useLookupTable() { return lookupTableCheck_->isChecked(); }
void ClassificationWindow::setProgress(const std::string& text) { progressBox_->setText(qs(text)); }
void ClassificationWindow::setFraction(double fraction) { ui::showFraction(bar_, fraction); }

void ClassificationWindow::setProblems(const std::vector<FileProblem>& problems) {
    problems_->setProblems(problems);
}

void ClassificationWindow::chooseVpkFolder() {
    // The key has to match the one loadClassificationSettings reads for the same box: "sdk" for
    // the source here, "msys2" for the classification folder below. Swapping them would exchange
    // the two folders at the next opening.
    ui::pickFolderInto(sourceBox_, *services_.platform.dialogs,
                       ctx_.programFolder + platform::kClassificationSettings, "sdk");
}

void ClassificationWindow::chooseClassFolder() {
    ui::pickFolderInto(classFolderBox_, *services_.platform.dialogs,
                       ctx_.programFolder + platform::kClassificationSettings, "msys2");
}

void ClassificationWindow::startBatch() {
    // The driver's start() runs on the batch thread. Running it here would block the window's
    // event loop, which has to stay free to answer the batch's reads and show its progress.
    batch_->start([this] { driver_->start(); });  // refused while one runs
}

void ClassificationWindow::setRunning(bool running) {
    ui::showRunning(startButton_, stopButton_, running);
    // Reports are off during a batch because reportRows() reads the driver's plain vectors, which
    // the batch thread is then filling without a lock.
    reportButton_->setEnabled(!running);
}

void ClassificationWindow::exportReport() {
    const ClassificationDriver& driver = *driver_;
    // The suggested file lies beside the source, not in it: for a source of "D:/games/vpk" that is
    // "D:/games/分类报告.csv". The path comes from the box as it stands now, which may have changed
    // since the batch, while the rows come from the driver's last batch.
    ui::exportReport(services_.platform, this,
                     fs::parentOf(fs::normalPath(vpkSource())) + "/分类报告.csv",
                     [&driver] { return driver.reportRows(); });
}

void ClassificationWindow::closeEvent(QCloseEvent* e) {
    // The close event goes along with the question so that the answer can settle it. Nothing is
    // stopped in this function itself; a batch still running is ended by the destructor.
    ui::askToEndProgram(services_.platform, e, "确定要退出本工具并停止转换吗？");
}

}  // namespace kestrow::classify
