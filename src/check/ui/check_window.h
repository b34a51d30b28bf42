#pragma once
// The health check window: the folder box with its button (it takes drops),
// an optional save root whose games' TITLE_IDs the packages must not share,
// the archives option and the firmware the user runs, start and stop, the current package, the progress,
// the result list (one row per package) and the problems of the clicked row.
// The logic is CheckRun.
#include <QWidget>
#include <memory>
#include <optional>
#include <vector>

#include "check/check_run.h"
#include "ui/app_context.h"

class QCheckBox;
class QComboBox;
class QLineEdit;
class QListWidget;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;

namespace kestrow::check {

class CheckWindow : public QWidget, public CheckView {
    Q_OBJECT
public:
    explicit CheckWindow(ui::AppContext& ctx, QWidget* parent = nullptr);
    ~CheckWindow() override;

    // CheckView
    void setStatus(const std::string& text) override;
    void setProgress(double fraction) override;
    void addVerdict(const Verdict& v) override;

    CheckRun& run() { return run_; }

protected:
    void closeEvent(QCloseEvent* e) override;

private:
    void chooseFolder(QLineEdit* box);
    // The firmware and save root as the boxes give them; nullopt, with the
    // reason shown, when one cannot be used.
    std::optional<CheckOptions> options();
    void start();
    void rowClicked(int row);

    ui::AppContext& ctx_;
    CheckRun run_;
    std::vector<Verdict> verdicts_;  // by row of the result list
    QLineEdit* source_;
    QLineEdit* saveRoot_;
    QCheckBox* archives_;
    QComboBox* firmware_;
    QPushButton* start_;
    QPushButton* stop_;
    QLineEdit* status_;
    QProgressBar* bar_;
    QListWidget* results_;
    QPlainTextEdit* problems_;
};

}  // namespace kestrow::check
