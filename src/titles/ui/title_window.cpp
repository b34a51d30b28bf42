/*
 * Shows the title record tool as a small window and passes its clicks to TitleTool. The tool calls
 * back through setFolder and setRunning while it scans. Scan and window share one thread, so the
 * stop button works only because the scan pumps events between files.
 */
#include "titles/ui/title_window.h"

#include <QHBoxLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "platform/qt/qt_platform.h"

namespace kestrow::titles {

TitleWindow::TitleWindow(ui::AppContext& ctx, QWidget* parent)
    : QWidget(parent), ctx_(ctx), services_(ctx.platform, this) {
    setObjectName("Form3");
    setWindowTitle(QStringLiteral("TITLE_ID和TITLE记录工具"));
    // Takes the window's own platform copy, whose dialogs may belong to this window, and keeps a
    // reference to it.
    tool_ = std::make_unique<TitleTool>(ctx_.programFolder, services_.platform, *this);

    folderBox_ = new QLineEdit(this);
    folderBox_->setObjectName("Text3");
    folderBox_->setAccessibleName(QStringLiteral("psp存档目录"));
    folderBox_->setToolTip(QStringLiteral("记录的psp存档目录；选择目录时从这里开始"));
    auto buttons = ui::startStopRow(
        this, "Command2", QStringLiteral("选择psp存档目录"),
        QStringLiteral("选择一个psp存档目录，记录其中及下两层目录里每个param.sfo的TITLE_ID和TITLE"),
        "CommandStop", QStringLiteral("读完当前文件后停止记录"));
    pickButton_ = buttons.start;
    stopButton_ = buttons.stop;

    auto* top = new QVBoxLayout(this);
    top->addWidget(folderBox_);
    // The row's layout has no parent until this call hands it over.
    top->addLayout(buttons.layout);

    connect(pickButton_, &QPushButton::clicked, this, &TitleWindow::pickClicked);
    connect(stopButton_, &QPushButton::clicked, this, [this] { tool_->stop(); });
    // Enter in the box starts as the button does.
    connect(folderBox_, &QLineEdit::returnPressed, this, &TitleWindow::pickClicked);
    resize(480, 90);
}

TitleWindow::~TitleWindow() = default;

void TitleWindow::setFolder(const std::string& text) { folderBox_->setText(platform::qs(text)); }

// Enter in the box still arrives while the start button is off, so the button state alone would
// not keep a second scan out.
void TitleWindow::pickClicked() {
    // The scan lets events run between files; one scan at a time.
    if (tool_->running()) return;
    // The box text is only where the dialog opens; it is not scanned directly.
    tool_->pickAndScan(platform::us(folderBox_->text()));
}

void TitleWindow::setRunning(bool running) { ui::showRunning(pickButton_, stopButton_, running); }

}  // namespace kestrow::titles
