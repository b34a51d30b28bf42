/*
 * Lays out the conversion form and runs its batches and previews on one worker thread, so the
 * window stays live meanwhile. A start goes from the button through the batch thread to the
 * driver, which reports back through an adapter that moves each call onto the window's thread
 * before a widget is touched. The options live in the widgets themselves and are gathered afresh
 * whenever they are asked for. Preview and conversion share the thread, which refuses a second job
 * while one runs, and a preview's table can start a conversion of the files it shows.
 */
#include "convert/ui/conversion_window.h"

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
#include <vector>

#include "convert/conversion_settings.h"
#include "convert/ui/preview_dialog.h"
#include "platform/event_pump.h"
#include "platform/path_rules.h"
#include "platform/program_folder.h"
#include "platform/qt/qt_platform.h"
#include "services/content_manager.h"
#include "services/fs.h"
#include "ui/batch_thread.h"
#include "ui/path_box.h"
#include "ui/widgets.h"

namespace kestrow::convert {

using platform::qs;
using platform::us;

namespace {

// The window as the batch's thread reaches it: the options are read on the
// window's thread when the batch asks for them, what it shows is posted.
class WindowView : public ConversionView {
public:
    // Both are held by reference and used from functions that run later, so the thread object and
    // the window must outlive the view's last posted call.
    WindowView(ui::BatchThread& thread, ConversionView& window) : t_(thread), w_(window) {}
    ConversionOptions options() override {
        // The result is needed here, so the batch's thread waits while the window's thread reads
        // the widgets.
        return t_.call([this] { return w_.options(); });
    }
    void setStatus(const std::string& text) override {
        // The text is captured by copy: post does not wait, and the caller's string may be gone
        // when the function runs. The setters below copy their values for the same reason.
        t_.post([this, text] { w_.setStatus(text); });
    }
    void setCount(const std::string& text) override {
        t_.post([this, text] { w_.setCount(text); });
    }
    void setProgress(double fraction) override {
        t_.post([this, fraction] { w_.setProgress(fraction); });
    }
    void setProblems(const std::vector<FileProblem>& problems) override {
        t_.post([this, problems] { w_.setProblems(problems); });
    }
    void setRunning(bool running) override {
        t_.post([this, running] { w_.setRunning(running); });
    }
    void setBytes(std::uint64_t done, std::uint64_t total) override {
        t_.post([this, done, total] { w_.setBytes(done, total); });
    }
    bool startShortOfSpace(const std::string& question, platform::Dialogs& dialogs) override {
        // Capturing by reference is sound here, unlike in the posted calls: call returns only with
        // the answer, so question and dialogs are still alive while the window uses them.
        return t_.call([&] { return w_.startShortOfSpace(question, dialogs); });
    }

private:
    ui::BatchThread& t_;
    ConversionView& w_;
};

}  // namespace

ConversionWindow::ConversionWindow(ui::AppContext& ctx, QWidget* parent)
    : QWidget(parent), ctx_(ctx), services_(ctx.platform, this), speed_(nullptr) {
    setObjectName("Form1");
    setWindowTitle(QStringLiteral("Kestrow2.8版本"));
    // The order matters: the view needs the thread, and the driver needs both the view and the
    // thread's platform. Work on the batch's thread uses batch_->platform(), while the window's
    // own dialogs use services_.platform.
    batch_ = new ui::BatchThread(services_.platform, this);
    batchView_ = std::make_unique<WindowView>(*batch_, *this);
    driver_ =
        std::make_unique<ConversionDriver>(ctx_.programFolder, batch_->platform(), *batchView_);

    auto* grid = new QGridLayout;
    auto label = [this](const char* name, const QString& text) {
        return ui::namedLabel(this, name, text);
    };

    auto saveRow = ui::addPathRow(grid, 0, this, "Label2", "Text1", "Command2",
                                  QStringLiteral("设置psp存档路径"));
    auto sourceRow = ui::addPathRow(grid, 1, this, "Label3", "Text3", "Command1",
                                    QStringLiteral("选择批量vpk目录"));
    // The content manager's PSP-save folder, found for the user.
    auto* managerButton =
        ui::namedButton(this, "CommandContentManager", QStringLiteral("内容管理助手"));
    managerButton->setToolTip(
        QStringLiteral("填入内容管理助手（qcma 或官方内容管理助手）传到掌机的psp存档目录"));
    grid->addWidget(managerButton, 0, 3);
    saveRootBox_ = saveRow.box;
    sourceBox_ = sourceRow.box;
    auto* saveRootButton = saveRow.button;
    auto* sourceButton = sourceRow.button;
    saveRootBox_->setToolTip(QStringLiteral("psp存档的保存目录，可把文件夹拖到这里"));
    sourceBox_->setToolTip(QStringLiteral("要转换的vpk所在目录，可把文件夹或文件拖到这里"));

    patchCombo_ = new QComboBox(this);
    patchCombo_->setObjectName("Combo1");
    patchCombo_->setEditable(true);
    patchCombo_->setToolTip(QStringLiteral("转换时一并装上的游戏补丁，也可直接输入"));
    grid->addWidget(label("Label4", QStringLiteral("游戏补丁：")), 2, 0);
    grid->addWidget(patchCombo_, 2, 1, 1, 2);

    // The option boxes of kConversionOptionRows, in two columns; a caption
    // too long for a column gets a row of its own after them.
    for (const auto& option : kConversionOptionRows) {
        // A row without an object name gets no box, so options() leaves its field at the default
        // of ConversionOptions.
        if (!option.objectName) continue;  // the command line's own
        auto* box = new QCheckBox(QString::fromUtf8(option.caption), this);
        box->setObjectName(option.objectName);
        box->setToolTip(QString::fromUtf8(option.tooltip));
        // The row is kept by address beside its box: its field member later tells options() and
        // optionBox() which option the box stands for.
        optionBoxes_.push_back({&option, box});
    }
    std::vector<QCheckBox*> order;  // as laid out, for the tab order
    auto* checks = new QGridLayout;
    int row = 0, col = 0;
    for (const auto& [option, box] : optionBoxes_) {
        if (option->ownLine) continue;
        checks->addWidget(box, row, col);
        order.push_back(box);
        // Moves on to the next row after two boxes. Five short captions fill rows 0 and 1 and put
        // the fifth at row 2, column 0, ending with row 2 and col 1.
        if (++col == 2) col = 0, ++row;
    }
    // A half-filled row counts as used, or the first wide box would land on top of it. After five
    // short captions row goes from 2 to 3; after four, col is 0 and row is already the free row 2.
    if (col) ++row;
    for (const auto& [option, box] : optionBoxes_) {
        if (!option->ownLine) continue;
        checks->addWidget(box, row++, 0, 1, 2);
        order.push_back(box);
    }

    auto buttons = ui::startStopRow(this, "Command3", QStringLiteral("开始转换"),
                                    QStringLiteral("按上面的设置转换目录里的全部vpk"),
                                    "CommandStop", QStringLiteral("当前文件停下后结束本次转换"));
    startButton_ = buttons.start;
    stopButton_ = buttons.stop;
    previewButton_ = ui::namedButton(this, "CommandPreview", QStringLiteral("预览"));
    previewButton_->setToolTip(
        QStringLiteral("先看看按上面的设置会怎样转换：不解压、不写入任何文件"));
    reportButton_ =
        ui::reportButton(this, "CommandReport",
                         QStringLiteral("把上次转换的结果存为表格（CSV），可用电子表格程序打开"));
    // Index 0 puts the preview before start and stop, and the report goes last; the tab chain
    // below follows the same order.
    buttons.layout->insertWidget(0, previewButton_, 1);
    buttons.layout->addWidget(reportButton_, 1);

    statusBox_ = ui::statusBox(this, "Text2", QStringLiteral("进度"));
    countBox_ = ui::statusBox(this, "Text4", QStringLiteral("完成数/总数"));
    auto* status = new QGridLayout;
    status->addWidget(label("Label1", QStringLiteral("进度：")), 0, 0);
    status->addWidget(statusBox_, 0, 1);
    status->addWidget(label("Label5", QStringLiteral("完成数/总数:")), 1, 0);
    status->addWidget(countBox_, 1, 1);
    progress_ = ui::batchProgressBar(this);
    // Replaces the empty BarSpeed from the initializer list, as the bar did not exist until now.
    speed_ = ui::BarSpeed(progress_);
    status->addWidget(progress_, 2, 0, 1, 2);

    // Files that ended early, under the status.
    problems_ = new ui::ProblemsPanel(this, QStringLiteral("未完成"));

    auto* top = new QVBoxLayout(this);
    top->addLayout(grid);
    top->addLayout(checks);
    top->addLayout(buttons.layout);
    top->addLayout(status);
    top->addWidget(problems_, 1);
    top->addStretch(0);  // without the list, room left over goes to the bottom

    ui::chainTabs(
        {saveRootBox_, saveRootButton, managerButton, sourceBox_, sourceButton, patchCombo_});
    // Carries on from the last widget of the chain above through the boxes as they are laid out,
    // which differs from the table's order when a wide row stands between short ones. Without
    // boxes, previous stays the patch box and the chain still joins up.
    QWidget* previous = patchCombo_;
    for (QCheckBox* box : order) {
        QWidget::setTabOrder(previous, box);
        previous = box;
    }
    ui::chainTabs({previous, previewButton_, startButton_, stopButton_, reportButton_});

    connect(sourceButton, &QPushButton::clicked, this, &ConversionWindow::chooseSource);
    connect(saveRootButton, &QPushButton::clicked, this, &ConversionWindow::chooseSaveRoot);
    connect(managerButton, &QPushButton::clicked, this, &ConversionWindow::fillFromContentManager);
    connect(startButton_, &QPushButton::clicked, this, &ConversionWindow::startBatch);
    // Called straight on the window's thread, not through batch_, whose thread is busy with
    // driver_->start() at that time.
    connect(stopButton_, &QPushButton::clicked, this, [this] { driver_->stop(); });
    connect(previewButton_, &QPushButton::clicked, this, &ConversionWindow::preview);
    connect(reportButton_, &QPushButton::clicked, this, &ConversionWindow::exportReport);
    // clicked comes only from the user, not from setChecked, so a change made by code does not run
    // the handler.
    connect(optionBox(&ConversionOptions::background), &QCheckBox::clicked, this,
            &ConversionWindow::backgroundClicked);

    ui::scrollWhenTooSmall(this);
    resize(560, 420);
    // Comes after the widgets are made, since it writes into them.
    load();
}

// The batch ends before the logic it runs goes.
ConversionWindow::~ConversionWindow() {
    batch_->finish([this] { driver_->stop(); });
}

// Fills in the two paths and the patch list only; the option boxes are not touched and start
// unticked.
void ConversionWindow::load() {
    ConversionSettings s = loadConversionSettings(ctx_.programFolder);
    saveRootBox_->setText(qs(s.saveRoot));
    sourceBox_->setText(qs(s.sourceFolder));
    patchCombo_->clear();
    for (const auto& item : s.patches) patchCombo_->addItem(qs(item));
    patchCombo_->setCurrentIndex(0);
}

// Must run on the window's thread because it reads widgets; the batch gets here through
// WindowView. The patch is the combo box's current text, so one typed by hand counts as well as a
// listed one.
ConversionOptions ConversionWindow::options() {
    ConversionOptions o;
    o.saveRoot = us(saveRootBox_->text());
    o.sourceFolder = us(sourceBox_->text());
    // row->field is a pointer to a bool member of ConversionOptions, so each box sets its own
    // option without a list of names here.
    for (const auto& [row, box] : optionBoxes_) o.*row->field = box->isChecked();
    o.patch = us(patchCombo_->currentText());
    return o;
}

void ConversionWindow::setStatus(const std::string& text) { statusBox_->setText(qs(text)); }
void ConversionWindow::setCount(const std::string& text) { countBox_->setText(qs(text)); }

void ConversionWindow::setProgress(double fraction) { ui::showFraction(progress_, fraction); }

void ConversionWindow::setProblems(const std::vector<FileProblem>& problems) {
    problems_->setProblems(problems);
}

void ConversionWindow::chooseSource() {
    ui::pickFolderInto(sourceBox_, *services_.platform.dialogs,
                       ctx_.programFolder + platform::kConversionSettings, "sdk");
}

void ConversionWindow::chooseSaveRoot() {
    ui::pickFolderInto(saveRootBox_, *services_.platform.dialogs,
                       ctx_.programFolder + platform::kConversionSettings, "msys2");
}

void ConversionWindow::fillFromContentManager() {
    const auto found = contentmanager::findSaveFolders(contentmanager::systemEnvironment());
    auto& dialogs = *services_.platform.dialogs;
    if (found.folders.empty()) {
        dialogs.message("没有找到内容管理助手的psp存档目录：" + found.reason);
        return;
    }
    std::size_t pick = 0;
    // A single folder is taken without asking.
    if (found.folders.size() > 1) {
        // Built in the order of found.folders, so the index chosen is also the folder's index.
        std::vector<std::string> items;
        for (const auto& f : found.folders)
            items.push_back(contentmanager::accountName(f.account) + "：" +
                            platform::displayPath(f.path) + "（" + f.manager + "）");
        const auto chosen =
            dialogs.chooseOne("内容管理助手有几个掌机账号的文件夹，选择要转换到的一个：",
                              "内容管理助手", items);
        // A cancelled choice leaves the save path as it was.
        if (!chosen || *chosen >= found.folders.size()) return;
        pick = *chosen;
    }
    saveRootBox_->setText(qs(found.folders[pick].path));
}

void ConversionWindow::startBatch() {
    batch_->start([this] { driver_->start(); });  // refused while one runs
}

// Preview and report are locked during a run: one needs the same thread, the other reads the
// driver's results.
void ConversionWindow::setRunning(bool running) {
    ui::showRunning(startButton_, stopButton_, running);
    previewButton_->setEnabled(!running);
    reportButton_->setEnabled(!running);
    if (running)
        speed_.reset();
    else
        speed_.ended(driver_->stopped());
}

void ConversionWindow::setBytes(std::uint64_t done, std::uint64_t total) {
    speed_.setBytes(done, total);
}

// The plan is made on the batch's thread (it reads every package's
// directory) while the window stays live.
void ConversionWindow::preview() {
    if (batch_->running()) return;
    // Read now, on the window's thread, and copied into the job, so the plan describes the boxes
    // as they stood at the click.
    const ConversionOptions o = options();
    // Shared by the two functions below: the first fills it on the batch's thread, the second
    // shows it, and it lives until both are gone.
    auto plan = std::make_shared<BatchPlan>();
    const bool started =
        batch_->start([this, o, plan] { *plan = planBatch(o, batch_->platform()); },
                      [this, plan] { showPreview(*plan); });
    if (!started) return;
    // planBatch is given no view and so cannot call setRunning; the buttons are locked by hand
    // here and released in showPreview. This comes after the check of started, so a refused start
    // changes nothing.
    previewButton_->setEnabled(false);
    startButton_->setEnabled(false);
    setStatus("正在预览…");
}

// The table opens over the window without a loop of its own; its 开始转换
// runs the batch over the files it shows.
void ConversionWindow::showPreview(const BatchPlan& plan) {
    setStatus("");
    previewButton_->setEnabled(true);
    startButton_->setEnabled(true);
    if (!plan.refusal.empty()) {
        services_.platform.dialogs->message(plan.refusal);
        return;
    }
    // ctx_.checkPackages may be empty; the dialog is told whether there is a check to run.
    auto* dialog = new PreviewDialog(plan, this, static_cast<bool>(ctx_.checkPackages));
    // Qt defers this deletion to the event loop, so dialog is still valid in the two handlers
    // below.
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    connect(dialog, &QDialog::accepted, this, [this, dialog] {
        // Copied out now, because the dialog may be gone before the batch's thread reads the list.
        // Only the files are handed on, not the options the preview was made with.
        const std::vector<std::string> shown = dialog->shown();
        batch_->start([this, shown] { driver_->start(shown); });
    });
    connect(dialog, &QDialog::rejected, this, [this, dialog] {
        // Both a plain close and a request to check the files first arrive as rejected;
        // checkFirst() tells them apart.
        if (dialog->checkFirst() && ctx_.checkPackages)
            ctx_.checkPackages(dialog->shown(), fs::normalPath(us(saveRootBox_->text())));
    });
    dialog->open();
}

void ConversionWindow::exportReport() {
    // Copies of the results go into the function that makes the rows, so it needs nothing from the
    // driver when it runs.
    const auto outcomes = driver_->outcomes();
    const auto problems = driver_->problems();
    const std::string source = fs::normalPath(us(sourceBox_->text()));
    ui::exportReport(services_.platform, this, fs::parentOf(source) + "/转换报告.csv",
                     [outcomes, problems] { return reportRows(outcomes, problems); });
}

// Ticking this box clears the two others; unticking it does not bring them back.
void ConversionWindow::backgroundClicked(bool checked) {
    if (!checked) return;
    optionBox(&ConversionOptions::hideToolWindow)->setChecked(false);
    optionBox(&ConversionOptions::use7zG)->setChecked(false);
}

// Gives nullptr for an option without a box. The callers here use the result untested, so the
// options they name must keep an object name in kConversionOptionRows.
QCheckBox* ConversionWindow::optionBox(bool ConversionOptions::*field) const {
    for (const auto& [row, box] : optionBoxes_)
        if (row->field == field) return box;
    return nullptr;
}

// The helper gets the event itself, since in Qt an ignored close event keeps the window open and
// an accepted one lets it close.
void ConversionWindow::closeEvent(QCloseEvent* e) {
    ui::askToEndProgram(services_.platform, e, "确定要退出本工具并停止转换吗？");
}

}  // namespace kestrow::convert
