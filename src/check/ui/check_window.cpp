/*
 * Shows a window that either checks packages or verifies a copied folder against a manifest, one
 * run at a time on a background thread. start() validates the boxes, clears the last results and
 * hands the work to batch_. The run reports through batchView_, which posts each call back to the
 * CheckView methods here. Rows, details_ and, for a check, verdicts_ share one index, so they are
 * filled and cleared together. checkEnded() or verifyEnded() then settles the buttons, the closing
 * message and what exportReport() writes.
 */
#include "check/ui/check_window.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QColor>
#include <QComboBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

#include "platform/event_pump.h"
#include "platform/path_rules.h"
#include "platform/qt/qt_platform.h"
#include "services/folder_pick.h"
#include "services/fs.h"
#include "ui/batch_thread.h"
#include "ui/path_box.h"
#include "ui/widgets.h"

namespace kestrow::check {

using platform::qs;
using platform::us;

namespace {

// The window as the run's thread reaches it: what it shows is posted.
class WindowView : public CheckView {
public:
    WindowView(ui::BatchThread& thread, CheckView& window) : t_(thread), w_(window) {}
    void setStatus(const std::string& text) override {
        // The text is captured by value: the posted call may run after the caller's string is
        // gone. The verdicts below are copied for the same reason.
        t_.post([this, text] { w_.setStatus(text); });
    }
    void setProgress(double fraction) override {
        t_.post([this, fraction] { w_.setProgress(fraction); });
    }
    void setBytes(std::uint64_t done, std::uint64_t total) override {
        t_.post([this, done, total] { w_.setBytes(done, total); });
    }
    void addVerdict(const Verdict& v) override {
        t_.post([this, v] { w_.addVerdict(v); });
    }
    void updateVerdict(std::size_t index, const Verdict& v) override {
        t_.post([this, index, v] { w_.updateVerdict(index, v); });
    }

private:
    // Neither is owned, so the thread object and the window must both outlive this view and the
    // calls it has posted.
    ui::BatchThread& t_;
    CheckView& w_;
};

}  // namespace

// Each member here builds on an earlier one: batch_ takes services_.platform, batchView_ takes
// *batch_, and run_ takes the pump of batch_. C++ initialises members in the order the class
// declares them, so that order has to match. speed_ starts without a bar because none exists yet.
CheckWindow::CheckWindow(ui::AppContext& ctx, QWidget* parent)
    : QWidget(parent),
      ctx_(ctx),
      services_(ctx.platform, this),
      batch_(new ui::BatchThread(services_.platform, this)),
      batchView_(std::make_unique<WindowView>(*batch_, *this)),
      run_(*batch_->platform().pump),
      speed_(nullptr) {
    setObjectName("checkWindow");
    setWindowTitle(QStringLiteral("检查vpk完整性"));

    auto* grid = new QGridLayout;
    auto row = ui::addPathRow(grid, 0, this, "checkSourceLabel", "checkSourceBox",
                              "checkSourceButton", QStringLiteral("选择批量vpk目录"));
    source_ = row.box;
    source_->setToolTip(QStringLiteral("要检查的vpk所在目录，可把文件夹拖到这里"));

    auto saveRootRow = ui::addPathRow(grid, 1, this, "checkSaveRootLabel", "checkSaveRootBox",
                                      "checkSaveRootButton", QStringLiteral("选择psp存档目录"));
    saveRoot_ = saveRootRow.box;
    // Both rows read "拖到或者选择目录" in the other windows' way; this one
    // says what it is for and that it may stay empty.
    if (auto* label = findChild<QLabel*>("checkSaveRootLabel"))
        label->setText(QStringLiteral("psp存档目录（可不填）"));
    saveRoot_->setToolTip(
        QStringLiteral("可不填：填了就同时检查vpk的TITLE_ID是否与存档目录里已有的游戏相同"));

    // The copy's check: the manifest a conversion wrote (--manifest), and
    // the folder above box holds the copy.
    auto manifestRow = ui::addPathRow(grid, 2, this, "checkManifestLabel", "checkManifestBox",
                                      "checkManifestButton", QStringLiteral("选择清单文件"));
    manifest_ = manifestRow.box;
    manifestButton_ = manifestRow.button;
    // Found by the object name passed to addPathRow and kept, because modeChanged() shows and
    // hides the label with its box.
    manifestLabel_ = findChild<QLabel*>("checkManifestLabel");
    if (auto* label = qobject_cast<QLabel*>(manifestLabel_))
        label->setText(QStringLiteral("清单文件（.sha256）"));
    manifest_->setToolTip(QStringLiteral("转换时写下的清单：按它校验上面目录里的副本"));

    mode_ = new QComboBox(this);
    mode_->setObjectName("checkModeBox");
    mode_->setAccessibleName(QStringLiteral("检查方式"));
    // The order is relied on: verifying() tests for index 1 and checkPackages() selects index 0.
    mode_->addItems({QStringLiteral("检查vpk完整性"), QStringLiteral("按清单校验副本")});
    ui::listShowsItemsWhole(mode_);
    // Wide enough for its longest text, never squeezed below it.
    mode_->setSizeAdjustPolicy(QComboBox::AdjustToContents);
    mode_->setSizePolicy(QSizePolicy::Minimum, QSizePolicy::Fixed);
    mode_->setToolTip(
        QStringLiteral("按清单校验：把复制到记忆卡或别的磁盘上的游戏与转换时的清单逐个比对"));

    archives_ = new QCheckBox(QStringLiteral("同时检查zip/rar压缩包"), this);
    archives_->setObjectName("checkArchives");
    archives_->setToolTip(QStringLiteral("也检查zip和rar压缩包里的vpk"));

    // The firmware the user runs: a game that needs a newer system gets a
    // warning. Typed or picked; the first item checks nothing.
    firmware_ = new QComboBox(this);
    firmware_->setObjectName("checkFirmwareBox");
    firmware_->setAccessibleName(QStringLiteral("掌机系统版本"));
    // Being editable, the box can hold any text, so options() parses it before a run and refuses
    // what is not a version.
    firmware_->setEditable(true);
    // The first item has to stay the one that checks nothing: options() compares the typed text
    // with itemText(0).
    firmware_->addItems({QStringLiteral("不检查"), "3.60", "3.65", "3.67", "3.68", "3.73", "3.74"});
    firmware_->setToolTip(QStringLiteral("掌机的系统版本：需要更高版本的游戏会给出警告"));
    auto* options = new QHBoxLayout;
    options->addWidget(mode_);
    options->addWidget(archives_);
    options->addStretch(1);
    options->addWidget(
        ui::namedLabel(this, "checkFirmwareLabel", QStringLiteral("掌机系统版本：")));
    options->addWidget(firmware_);

    auto buttons = ui::startStopRow(this, "checkStartButton", QStringLiteral("开始检查"),
                                    QStringLiteral("逐个检查目录里的vpk是否完整"),
                                    "checkStopButton", QStringLiteral("停止检查，已有结果保留"));
    start_ = buttons.start;
    stop_ = buttons.stop;
    report_ = ui::reportButton(this, "checkReportButton",
                               QStringLiteral("把本次结果存为表格（CSV），可用电子表格程序打开"));
    buttons.layout->addWidget(report_, 1);

    status_ = ui::statusBox(this, "checkStatusBox", QStringLiteral("进度"));
    auto* progress = new QHBoxLayout;
    progress->addWidget(ui::namedLabel(this, "checkStatusLabel", QStringLiteral("进度：")));
    progress->addWidget(status_, 1);
    bar_ = ui::batchProgressBar(this);
    // Replaces the placeholder from the initialiser list now that the bar exists. It must come
    // before modeChanged() below, which resets speed_ through clearResults().
    speed_ = ui::BarSpeed(bar_);

    results_ = new QListWidget(this);
    results_->setObjectName("checkResultList");
    problems_ = new QPlainTextEdit(this);
    problems_->setObjectName("checkProblemsBox");
    problems_->setAccessibleName(QStringLiteral("所选包的问题"));
    problems_->setReadOnly(true);
    problems_->setMaximumHeight(120);

    auto* top = new QVBoxLayout(this);
    top->addLayout(grid);
    top->addLayout(options);
    top->addLayout(buttons.layout);
    top->addLayout(progress);
    top->addWidget(bar_);
    top->addWidget(results_, 3);
    top->addWidget(problems_, 1);

    connect(row.button, &QPushButton::clicked, this, [this] { chooseFolder(source_); });
    connect(saveRootRow.button, &QPushButton::clicked, this, [this] { chooseFolder(saveRoot_); });
    connect(manifestButton_, &QPushButton::clicked, this, &CheckWindow::chooseManifest);
    connect(start_, &QPushButton::clicked, this, &CheckWindow::start);
    // The button does not ask which mode is running: a check ends through run_, a verification
    // through verifyStop_, so both are told.
    connect(stop_, &QPushButton::clicked, this, [this] {
        run_.stop();
        verifyStop_ = true;
    });
    connect(report_, &QPushButton::clicked, this, &CheckWindow::exportReport);
    connect(mode_, &QComboBox::currentIndexChanged, this, &CheckWindow::modeChanged);
    // Called once by hand, since the items were added before the connection was made. It touches
    // the results, the report button, the bar and the status box, so all of them must have been
    // created by now.
    modeChanged();
    connect(results_, &QListWidget::currentRowChanged, this, &CheckWindow::rowClicked);

    ui::scrollWhenTooSmall(this);
    resize(600, 460);
}

// The run ends before the logic it runs goes.
CheckWindow::~CheckWindow() {
    // run_, verifyStop_ and batchView_ are members, destroyed after this body, and the run's
    // thread uses them. The callback asks both kinds of run to stop.
    batch_->finish([this] {
        run_.stop();
        verifyStop_ = true;
    });
}

void CheckWindow::setStatus(const std::string& text) { status_->setText(qs(text)); }
void CheckWindow::setProgress(double fraction) { ui::showFraction(bar_, fraction); }
void CheckWindow::setBytes(std::uint64_t done, std::uint64_t total) {
    speed_.setBytes(done, total);
}

bool CheckWindow::verifying() const { return mode_->currentIndex() == 1; }

// Each mode shows the boxes it reads; the rows of the other mode's last run
// go.
void CheckWindow::modeChanged() {
    const bool verify = verifying();
    // During a run the rows stay, because updateVerdict() addresses them by position and clearing
    // them would shift the positions of those still to come.
    if (!batch_->running()) clearResults();
    manifest_->setVisible(verify);
    manifestButton_->setVisible(verify);
    if (manifestLabel_) manifestLabel_->setVisible(verify);
    // These widgets have no member of their own and are looked up by object name, so renaming one
    // in the constructor without changing it here would leave it visible in both modes.
    for (const char* name :
         {"checkSaveRootLabel", "checkSaveRootBox", "checkSaveRootButton", "checkFirmwareLabel"})
        if (auto* w = findChild<QWidget*>(name)) w->setVisible(!verify);
    saveRoot_->setVisible(!verify);
    archives_->setVisible(!verify);
    firmware_->setVisible(!verify);
    start_->setText(verify ? QStringLiteral("开始校验") : QStringLiteral("开始检查"));
    if (auto* button = findChild<QPushButton*>("checkSourceButton"))
        button->setText(verify ? QStringLiteral("选择副本目录")
                               : QStringLiteral("选择批量vpk目录"));
}

// The dialog gets the folder of the manifest now in the box, and the box keeps its text when no
// file is picked.
void CheckWindow::chooseManifest() {
    const std::string at = fs::parentOf(us(manifest_->text()));
    if (auto f = services_.platform.dialogs->pickFile("选择清单文件", at, "清单", "*.sha256"))
        manifest_->setText(qs(*f));
}

namespace {

// A package's findings, one a line after its path, errors first.
QString findingLines(const Verdict& v) {
    // Hints alone do not take away the "正常" line: a package with a single hint gives three lines,
    // the path, "正常" and the hint.
    QStringList lines{qs(platform::displayPath(v.path))};
    if (v.problems.empty() && v.warnings.empty()) lines << QStringLiteral("正常");
    for (const auto& p : v.problems) lines << qs(shownFinding({Grade::Error, p}));
    for (const auto& w : v.warnings) lines << qs(shownFinding({Grade::Warning, w}));
    for (const auto& h : v.hints) lines << qs(shownFinding({Grade::Hint, h}));
    return lines.join('\n');
}

}  // namespace

// Adds a row and its detail text together, so that row n of the list is details_[n]; rowClicked()
// depends on it. The item inserts itself at the end of results_, which then owns it. An invalid
// colour leaves the list's normal text colour.
void CheckWindow::addLine(const QString& text, const QString& tip, const QColor& colour) {
    auto* item = new QListWidgetItem(text, results_);
    item->setToolTip(tip);
    if (colour.isValid()) item->setForeground(colour);
    details_.push_back(tip);
}

namespace {

// The colour of a verdict's row: its grade at a glance.
QColor gradeColour(const Verdict& v) {
    // The worst grade decides: one error among many warnings is red. The default QColor returned
    // for hints or no findings is invalid, which addLine() and updateVerdict() take as no colour
    // to set.
    if (!v.problems.empty()) return Qt::red;
    if (!v.warnings.empty()) return {0xB3, 0x6B, 0x00};
    return {};
}

}  // namespace

void CheckWindow::addVerdict(const Verdict& v) {
    verdicts_.push_back(v);
    // Each row says what is wrong, as the command line's line does; the
    // tooltip gives a finding a line.
    addLine(qs(verdictLine(v)), findingLines(v), gradeColour(v));
}

void CheckWindow::updateVerdict(std::size_t index, const Verdict& v) {
    // The rows of a check are its verdicts, in the order they came.
    QListWidgetItem* item = results_->item(static_cast<int>(index));
    // item() gives null for a row that is not there. The second test covers rows without a
    // verdict, as a verification adds, and keeps both vectors from being indexed past their end.
    if (!item || index >= verdicts_.size()) return;
    // The stored verdict is replaced along with the row, since the exported report is written from
    // verdicts_ and not from the list.
    verdicts_[index] = v;
    details_[index] = findingLines(v);
    item->setText(qs(verdictLine(v)));
    item->setToolTip(details_[index]);
    if (const QColor colour = gradeColour(v); colour.isValid()) item->setForeground(colour);
}

// Qt passes -1 when no row is current, so the lower bound is tested before the cast to an unsigned
// index.
void CheckWindow::rowClicked(int row) {
    if (row < 0 || row >= static_cast<int>(details_.size())) {
        problems_->clear();
        return;
    }
    problems_->setPlainText(details_[static_cast<std::size_t>(row)]);
}

void CheckWindow::chooseFolder(QLineEdit* box) {
    if (auto f = paths::pickFolderOrComplain(*services_.platform.dialogs, us(box->text())))
        box->setText(qs(*f));
}

// Reads the boxes into the rules for a run. An empty result means the user has already been told
// why, so the caller only has to return.
std::optional<CheckOptions> CheckWindow::options() {
    auto& dialogs = *services_.platform.dialogs;
    CheckOptions o;
    const std::string firmware = us(firmware_->currentText().trimmed());
    // Blank text and the first item both leave the firmware unset. "3.65" goes to parseFirmware(),
    // and text it cannot parse stops the run instead of being ignored.
    if (!firmware.empty() && firmware != us(firmware_->itemText(0))) {
        o.rules.firmware = install::parseFirmware(firmware);
        if (!o.rules.firmware) {
            dialogs.message("掌机系统版本应写成 3.60 这样的形式");
            return std::nullopt;
        }
    }
    o.saveRoot = fs::normalPath(us(saveRoot_->text().trimmed()));
    if (!o.saveRoot.empty() && !fs::isDir(o.saveRoot)) {
        dialogs.message("找不到 " + platform::displayPath(o.saveRoot));
        return std::nullopt;
    }
    return o;
}

void CheckWindow::start() {
    if (batch_->running()) return;
    auto& dialogs = *services_.platform.dialogs;
    const std::string source = us(source_->text());
    if (source.empty()) {
        dialogs.message("没有设置vpk目录!");
        return;
    }
    if (const std::string why = fs::tooLongForSystem(source); !why.empty()) {
        dialogs.message(why);
        return;
    }
    // A single file is accepted here because a check can take one package; startVerify() refuses
    // it later, as it needs a folder.
    if (!fs::isFile(source) && !fs::isDir(source)) {
        dialogs.message("找不到 " + platform::displayPath(source));
        return;
    }
    // The old rows go before the chosen mode looks at its own boxes, so a run refused there, for a
    // bad firmware version say, still leaves the list empty.
    clearResults();
    if (verifying())
        startVerify(fs::normalPath(source));
    else
        startCheck(source);
}

// Everything a run leaves behind goes at once, as the containers share their indices with the
// rows. Call it only while no run is adding to them.
void CheckWindow::clearResults() {
    results_->clear();
    details_.clear();
    verdicts_.clear();
    unchecked_.clear();
    // exportReport() chooses its report by whether this is set, so a value left from a
    // verification would hide the results of the next check.
    verified_.reset();
    // The box may hold the list of unchecked files, which belongs to no row, so it is cleared in
    // its own right.
    problems_->clear();
    report_->setEnabled(false);
    speed_.reset();
    bar_->setValue(0);
    status_->clear();
}

// Checks exactly the packages given. The source box is filled for display and for the report's
// folder: with games/a.vpk and games/b.vpk it shows games, yet other packages there are not
// checked. Does nothing during a run or for an empty list.
void CheckWindow::checkPackages(const std::vector<std::string>& packages,
                                const std::string& saveRoot) {
    if (batch_->running() || packages.empty()) return;
    mode_->setCurrentIndex(0);
    // A save root that is not a folder empties the box, as options() would otherwise refuse to
    // start the check.
    saveRoot_->setText(fs::isDir(saveRoot) ? qs(saveRoot) : QString());
    source_->setText(qs(packages.size() == 1 ? packages.front() : fs::parentOf(packages.front())));
    clearResults();
    startCheck(us(source_->text()), packages);
}

void CheckWindow::startCheck(const std::string& source,
                             std::optional<std::vector<std::string>> given) {
    // The boxes are read here, before the thread starts, because widgets may only be used on the
    // window's thread. Returning early comes before showRunning(), so the buttons keep their idle
    // state.
    const auto options = this->options();
    if (!options) return;
    const bool archives = archives_->isChecked();
    struct Outcome {
        std::vector<FileProblem> unchecked;  // passed over by the walk, then left by a stop
        std::size_t packages = 0;
        CheckSummary summary;
    };
    // Shared by both functions below, which run after this method has returned: the first fills it
    // and the second reads it.
    auto out = std::make_shared<Outcome>();
    ui::showRunning(start_, stop_, true);
    batch_->start(
        [this, source, archives, options = *options, out, given = std::move(given)] {
            // A given list skips the walk, so no files are recorded as passed over. Otherwise
            // packagesOf() collects the packages and adds what it passes over to unchecked.
            const auto packages = given ? *given : packagesOf(source, archives, &out->unchecked);
            out->packages = packages.size();
            out->summary = run_.run(packages, *batchView_, options);
        },
        [this, source, out] {
            checkEnded(source, out->summary, out->packages, std::move(out->unchecked));
        });
}

void CheckWindow::checkEnded(const std::string& source, const CheckSummary& summary,
                             std::size_t packages, std::vector<FileProblem> unchecked) {
    ui::showRunning(start_, stop_, false);
    // Files the walk passed over come first, then those the run itself left unchecked; the box and
    // the report both use this joined list.
    unchecked.insert(unchecked.end(), summary.unchecked.begin(), summary.unchecked.end());
    // A stop says how far the run got, as every batch window does.
    if (summary.stopped)
        status_->setText(qs(stoppedStatus(summary.checked, static_cast<int>(packages))));
    speed_.ended(summary.stopped);
    // Shown where a clicked row's problems go, until a row is clicked.
    if (!unchecked.empty()) {
        QStringList lines{qs(problemSummary(unchecked, "未检查"))};
        for (const auto& p : unchecked)
            lines << qs(platform::displayPath(p.file) + ": " + p.step + ": " + p.reason);
        problems_->setPlainText(lines.join('\n'));
    }
    // Moved only after the lines above have been built from it; from here on the member is the one
    // to read.
    unchecked_ = std::move(unchecked);
    // For a folder the report goes beside it, not into it: games/vpk gives games. For a single
    // file, games/a.vpk, it is the folder holding the file, games as well.
    reportFolder_ = fs::isDir(source) ? fs::parentOf(fs::normalPath(source)) : fs::parentOf(source);
    // A run without a single verdict can still be exported when it has unchecked files to list.
    report_->setEnabled(!verdicts_.empty() || !unchecked_.empty());
    // Shown last, so the window is already up to date when the message appears.
    services_.platform.dialogs->message(summaryLine(summary));
}

// The copy in folder against the manifest: every file read once on worker
// threads; the files that are not as listed become the rows.
void CheckWindow::startVerify(const std::string& folder) {
    auto& dialogs = *services_.platform.dialogs;
    if (!fs::isDir(folder)) {
        dialogs.message(platform::displayPath(folder) + " 不是文件夹");
        return;
    }
    const std::string manifestPath = us(manifest_->text().trimmed());
    if (manifestPath.empty()) {
        dialogs.message("没有设置清单文件!");
        return;
    }
    // Loaded before the run starts, so a manifest with errors is reported, by its first error
    // only, and no thread is started.
    auto parsed = std::make_shared<manifest::Parsed>(manifest::load(manifestPath));
    if (!parsed->errors.empty()) {
        dialogs.message(parsed->errors.front());
        return;
    }
    // The flag stays true after any stop, including that of a package check. Without this reset
    // the next verification would begin already told to stop.
    verifyStop_ = false;
    ui::showRunning(start_, stop_, true);
    status_->setText(qs("校验 " + platform::displayPath(folder)));
    auto v = std::make_shared<manifest::Verdict>();
    batch_->start(
        [this, folder, parsed, v] {
            const std::uint64_t total = manifest::bytesToRead(folder, parsed->entries);
            // done and job live on this function's stack and are used by reference below, so the
            // verification must be over before runWaitingLive() returns.
            std::atomic<std::uint64_t> done{0};
            manifest::Job job;
            job.stop = &verifyStop_;
            job.bytesDone = &done;
            platform::runWaitingLive(
                batch_->platform().pump, 100,
                [&] { *v = manifest::verify(folder, parsed->entries, job); },
                [&] {
                    // An empty manifest or empty files can make the total 0, and the test avoids
                    // dividing by it. With 50 of 200 bytes read the bar gets 0.25.
                    if (total > 0) batchView_->setProgress(static_cast<double>(done) / total);
                    batchView_->setBytes(done, total);
                });
        },
        [this, folder, v] { verifyEnded(folder, *v); });
}

void CheckWindow::verifyEnded(const std::string& folder, const manifest::Verdict& v) {
    ui::showRunning(start_, stop_, false);
    status_->clear();
    // The last progress report may fall short of the end, and with a total of 0 none was made, so
    // a completed run fills the bar here. A stopped one keeps the point it reached.
    if (!v.stopped) setProgress(1.0);
    speed_.ended(v.stopped);
    // A row shows the path as the verdict gives it, while its detail puts the folder in front:
    // data/a.bin in copy/game reads copy/game/data/a.bin there.
    auto list = [&](const std::vector<std::string>& paths, const char* what) {
        for (const auto& p : paths)
            addLine(qs(platform::displayPath(p) + ": " + what),
                    qs(platform::displayPath(folder + "/" + p) + "\n" + what), Qt::red);
    };
    list(v.missing, "缺少");
    list(v.changed, "不一致");
    list(v.unreadable, "无法读取");
    list(v.extra, "不在清单中");
    list(v.outside, manifest::kOutsideFolder);
    // Setting this makes exportReport() write the verification's report until clearResults()
    // resets it.
    verified_ = v;
    verifiedFolder_ = folder;
    // The report's folder is the one above the copy. Inside the copy it would be one more file the
    // manifest does not list.
    reportFolder_ = fs::parentOf(folder);
    report_->setEnabled(true);
    services_.platform.dialogs->message(manifest::summaryLine(v));
}

void CheckWindow::exportReport() {
    if (verified_) {
        // Copies, captured by value, so the rows are built from this run's results even if the
        // window's members change meanwhile. The check's report below does the same.
        const manifest::Verdict v = *verified_;
        const std::string copy = verifiedFolder_;
        ui::exportReport(services_.platform, this, reportFolder_ + "/校验报告.csv",
                         [v, copy] { return manifest::reportRows(copy, v); });
        return;
    }
    const auto verdicts = verdicts_;
    const auto unchecked = unchecked_;
    ui::exportReport(services_.platform, this, reportFolder_ + "/检查报告.csv",
                     [verdicts, unchecked] { return reportRows(verdicts, unchecked); });
}

void CheckWindow::closeEvent(QCloseEvent* e) {
    // The check writes nothing: closing stops it, nothing else to ask.
    run_.stop();
    // Set as well as run_.stop(), because a verification looks only at this flag.
    verifyStop_ = true;
    e->accept();
}

}  // namespace kestrow::check
