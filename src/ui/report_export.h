#pragma once
// 导出报告 in a batch window: after a run, its rows written to a CSV file the
// user names (services/report.h). The rows are made on a thread of their own
// (they hash every package) while the window stays live.
#include <QString>
#include <functional>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "services/report.h"
#include "services/throughput.h"

class QProgressBar;
class QPushButton;
class QWidget;

namespace kestrow::ui {

// The 导出报告 button, off until a run has ended.
QPushButton* reportButton(QWidget* parent, const char* objectName, const QString& tip);

// Asks where to write the report (suggested: a folder and a name), makes the
// rows, writes them under a work name and renames the file into place, and
// says how it went. window takes no input while the rows are made, so no
// batch starts under them. False when nothing was written (cancelled or
// failed).
bool exportReport(platform::Platform& platform, QWidget* window, const std::string& suggested,
                  const report::RowMaker& makeRows);

// The speed and time left of a run on its progress bar, after the percent:
// "42%  120.5/980.0 MB，35.2 MB/s，剩余时间 0:25".
class BarSpeed {
public:
    explicit BarSpeed(QProgressBar* bar) : bar_(bar) {}
    // A new run: the bar shows its percent alone until bytes come.
    void reset();
    void setBytes(std::uint64_t done, std::uint64_t total);
    // The run has ended: no speed nor time left any more; a stopped run
    // says 已停止 after its percent, one that ran through the bytes it did.
    void ended(bool stopped);

private:
    QProgressBar* bar_;
    Throughput speed_;
    bool started_ = false;
};

}  // namespace kestrow::ui
