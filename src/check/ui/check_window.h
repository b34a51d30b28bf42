#pragma once
// The health check window: the folder box with its button (it takes drops),
// an optional save root whose games' TITLE_IDs the packages must not share,
// the archives option and the firmware the user runs, start and stop, the current package, the progress,
// the result list (one row per package) and the problems of the clicked row.
// A second mode checks a copy (a memory card's folder) against the manifest
// a conversion wrote. After a run, 导出报告 writes its rows to a CSV file.
// The logic is CheckRun and manifest::verify.
#include <QWidget>
#include <atomic>
#include <memory>
#include <optional>
#include <vector>

#include "check/check_run.h"
#include "services/manifest.h"
#include "ui/app_context.h"
#include "ui/report_export.h"
#include "ui/widgets.h"

class QCheckBox;
class QColor;
class QComboBox;
class QLineEdit;
class QListWidget;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;

namespace kestrow::ui {
class BatchThread;
}

namespace kestrow::check {

class CheckWindow : public QWidget, public CheckView {
    Q_OBJECT
public:
    explicit CheckWindow(ui::AppContext& ctx, QWidget* parent = nullptr);
    ~CheckWindow() override;

    // CheckView
    void setStatus(const std::string& text) override;
    void setProgress(double fraction) override;
    void setBytes(std::uint64_t done, std::uint64_t total) override;
    void addVerdict(const Verdict& v) override;
    void updateVerdict(std::size_t index, const Verdict& v) override;

    CheckRun& run() { return run_; }
    // Checks these packages (the preview's 先检查), against saveRoot when
    // it is a folder. Refused while a run goes.
    void checkPackages(const std::vector<std::string>& packages, const std::string& saveRoot);

protected:
    void closeEvent(QCloseEvent* e) override;

private:
    void chooseFolder(QLineEdit* box);
    // The firmware and save root as the boxes give them; nullopt, with the
    // reason shown, when one cannot be used.
    std::optional<CheckOptions> options();
    void start();
    // packages: these and no walk of source (the preview's).
    void startCheck(const std::string& source,
                    std::optional<std::vector<std::string>> packages = std::nullopt);
    void clearResults();
    void checkEnded(const std::string& source, const CheckSummary& summary, std::size_t packages,
                    std::vector<FileProblem> unchecked);
    void startVerify(const std::string& folder);
    void verifyEnded(const std::string& folder, const manifest::Verdict& v);
    void chooseManifest();
    void modeChanged();
    bool verifying() const;
    void exportReport();
    void addLine(const QString& text, const QString& tip, const QColor& colour);
    void rowClicked(int row);

    ui::AppContext& ctx_;
    ui::WindowServices services_;           // its messages open over this window
    ui::BatchThread* batch_;                // the run goes there, the window stays free
    std::unique_ptr<CheckView> batchView_;  // this window, as the run reaches it
    CheckRun run_;
    std::atomic<bool> verifyStop_{false};
    std::vector<QString> details_;  // by row of the result list
    // What the last run found, for its report.
    std::vector<Verdict> verdicts_;
    std::vector<FileProblem> unchecked_;
    std::optional<manifest::Verdict> verified_;
    std::string verifiedFolder_;  // the copy the manifest was checked against
    std::string reportFolder_;    // where the report is suggested
    QLineEdit* source_;
    QLineEdit* saveRoot_;
    QCheckBox* archives_;
    QComboBox* firmware_;
    QComboBox* mode_;
    QLineEdit* manifest_;
    QWidget* manifestLabel_;
    QPushButton* manifestButton_;
    QPushButton* report_;
    ui::BarSpeed speed_;
    QPushButton* start_;
    QPushButton* stop_;
    QLineEdit* status_;
    QProgressBar* bar_;
    QListWidget* results_;
    QPlainTextEdit* problems_;
};

}  // namespace kestrow::check
