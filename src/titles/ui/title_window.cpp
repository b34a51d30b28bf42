#include "titles/ui/title_window.h"

#include <QHBoxLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "platform/qt/qt_platform.h"

namespace kestrow::titles {

TitleWindow::TitleWindow(app::AppContext& ctx, QWidget* parent)
    : QWidget(parent), ctx_(ctx), services_(ctx.platform, this) {
    setObjectName("Form3");
    setWindowTitle(QStringLiteral("TITLE_ID和TITLE记录工具"));
    tool_ = std::make_unique<TitleTool>(ctx_.programFolder, services_.platform, *this);

    text3_ = new QLineEdit(this);
    text3_->setObjectName("Text3");
    text3_->setToolTip(QStringLiteral("记录的psp存档目录；选择目录时从这里开始"));
    command2_ = new QPushButton(QStringLiteral("选择psp存档目录"), this);
    command2_->setObjectName("Command2");
    command2_->setMinimumHeight(32);

    stop_ = new QPushButton(QStringLiteral("停止"), this);
    stop_->setObjectName("CommandStop");
    stop_->setMinimumHeight(32);
    stop_->setEnabled(false);
    stop_->setToolTip(QStringLiteral("读完当前文件后停止记录"));
    command2_->setToolTip(QStringLiteral("选择一个psp存档目录，记录其中及下两层目录里每个param.sfo的TITLE_ID和TITLE"));

    auto* buttons = new QHBoxLayout;
    buttons->addWidget(command2_, 3);
    buttons->addWidget(stop_, 1);
    auto* top = new QVBoxLayout(this);
    top->addWidget(text3_);
    top->addLayout(buttons);

    connect(command2_, &QPushButton::clicked, this, &TitleWindow::command2Clicked);
    connect(stop_, &QPushButton::clicked, this, [this] { tool_->stop(); });
    resize(480, 90);
}

TitleWindow::~TitleWindow() = default;

void TitleWindow::setFolder(const std::string& text) { text3_->setText(platform::qs(text)); }

void TitleWindow::command2Clicked() {
    // The scan lets events run between files; one scan at a time.
    if (tool_->running()) return;
    command2_->setEnabled(false);
    stop_->setEnabled(true);
    tool_->pickAndScan(platform::us(text3_->text()));
    stop_->setEnabled(false);
    command2_->setEnabled(true);
}

}  // namespace kestrow::titles
