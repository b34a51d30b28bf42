#include "titles/ui/title_window.h"

#include <QHBoxLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "platform/qt/qt_platform.h"
#include "ui/batch_thread.h"
#include "ui/widgets.h"

namespace kestrow::titles {

namespace {

// The window as the scan's thread reaches it: what it shows is posted.
class WindowView : public TitleView {
public:
    WindowView(ui::BatchThread& thread, TitleView& window) : t_(thread), w_(window) {}
    void setFolder(const std::string& text) override {
        t_.post([this, text] { w_.setFolder(text); });
    }
    void setRunning(bool running) override {
        t_.post([this, running] { w_.setRunning(running); });
    }

private:
    ui::BatchThread& t_;
    TitleView& w_;
};

}  // namespace

TitleWindow::TitleWindow(ui::AppContext& ctx, QWidget* parent)
    : QWidget(parent), ctx_(ctx), services_(ctx.platform, this) {
    setObjectName("Form3");
    setWindowTitle(QStringLiteral("TITLE_ID和TITLE记录工具"));
    batch_ = new ui::BatchThread(services_.platform, this);
    batchView_ = std::make_unique<WindowView>(*batch_, *this);
    tool_ = std::make_unique<TitleTool>(ctx_.programFolder, batch_->platform(), *batchView_);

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
    top->addLayout(buttons.layout);

    connect(pickButton_, &QPushButton::clicked, this, &TitleWindow::pickClicked);
    connect(stopButton_, &QPushButton::clicked, this, [this] { tool_->stop(); });
    // Enter in the box starts as the button does.
    connect(folderBox_, &QLineEdit::returnPressed, this, &TitleWindow::pickClicked);
    ui::scrollWhenTooSmall(this);
    resize(480, 90);
}

// The scan ends before the logic it runs goes.
TitleWindow::~TitleWindow() {
    batch_->finish([this] { tool_->stop(); });
}

void TitleWindow::setFolder(const std::string& text) { folderBox_->setText(platform::qs(text)); }

void TitleWindow::pickClicked() {
    // One scan at a time: refused while one runs.
    const std::string start = platform::us(folderBox_->text());
    batch_->start([this, start] { tool_->pickAndScan(start); });
}

void TitleWindow::setRunning(bool running) { ui::showRunning(pickButton_, stopButton_, running); }

}  // namespace kestrow::titles
