#include "ui/report_export.h"

#include <QProgressBar>
#include <QPushButton>
#include <QWidget>

#include "platform/event_pump.h"
#include "platform/qt/qt_platform.h"
#include "services/cli_args.h"
#include "ui/widgets.h"

namespace kestrow::ui {

QPushButton* reportButton(QWidget* parent, const char* objectName, const QString& tip) {
    auto* button = namedButton(parent, objectName, QStringLiteral("导出报告"));
    button->setToolTip(tip);
    button->setEnabled(false);
    return button;
}

bool exportReport(platform::Platform& platform, QWidget* window, const std::string& suggested,
                  const std::function<std::vector<report::Row>()>& makeRows) {
    auto& dialogs = *platform.dialogs;
    const auto path = dialogs.pickSaveFile("导出报告", suggested, "CSV 表格", "*.csv");
    if (!path) return false;
    std::vector<report::Row> rows;
    window->setEnabled(false);
    try {
        platform::runWaitingLive(platform.pump, 20, [&] { rows = makeRows(); });
    } catch (const std::bad_alloc&) {
        window->setEnabled(true);
        dialogs.message("报告未导出：内存不足");
        return false;
    }
    window->setEnabled(true);
    const std::string why = report::write(*path, rows);
    if (!why.empty()) {
        dialogs.message("报告未导出：" + why);
        return false;
    }
    dialogs.message("报告已导出到 " + *path + "（" + std::to_string(rows.size()) + " 行）");
    return true;
}

void BarSpeed::reset() {
    started_ = false;
    bar_->setFormat(QStringLiteral("%p%"));
}

void BarSpeed::setBytes(std::uint64_t done, std::uint64_t total) {
    const double now = cli::steadySeconds();
    if (!started_) {
        // The clock starts with the first report, not at reset; a total passed in later calls is
        // ignored.
        speed_.start(total, now);
        started_ = true;
    }
    speed_.update(done, now);
    bar_->setFormat(QStringLiteral("%p%  ") + platform::qs(speed_.text()));
}

void BarSpeed::ended(bool stopped) {
    if (stopped)
        bar_->setFormat(QStringLiteral("%p%  已停止"));
    else if (started_)
        bar_->setFormat(QStringLiteral("%p%  ") + platform::qs(speed_.amountText()));
    else
        bar_->setFormat(QStringLiteral("%p%"));
    started_ = false;
}

}  // namespace kestrow::ui
