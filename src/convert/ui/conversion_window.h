#pragma once
// The conversion window: two path boxes, the options, the patch list, the
// start button, 预览 (the batch's plan in a table, from which it starts) and
// 导出报告 (the last batch's rows as a CSV file), and the status boxes with
// the speed and time left on the bar. The batch itself is ConversionDriver.
#include <QWidget>
#include <memory>
#include <utility>
#include <vector>

#include "convert/batch.h"
#include "convert/conversion.h"
#include "convert/preview.h"
#include "ui/app_context.h"
#include "ui/report_export.h"
#include "ui/widgets.h"

class QCheckBox;
class QComboBox;
class QLineEdit;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;
class QToolButton;

namespace kestrow::ui {
class BatchThread;
class PathBox;
}  // namespace kestrow::ui

namespace kestrow::convert {

class ConversionWindow : public QWidget, public ConversionView {
    Q_OBJECT
public:
    explicit ConversionWindow(ui::AppContext& ctx, QWidget* parent = nullptr);
    ~ConversionWindow() override;

    // ConversionView
    ConversionOptions options() override;
    void setStatus(const std::string& text) override;
    void setCount(const std::string& text) override;
    void setProgress(double fraction) override;
    void setProblems(const std::vector<FileProblem>& problems) override;
    void setRunning(bool running) override;
    void setBytes(std::uint64_t done, std::uint64_t total) override;

    ConversionDriver& driver() { return *driver_; }

protected:
    void closeEvent(QCloseEvent* e) override;

private:
    void load();
    void chooseSource();    // Command1
    void chooseSaveRoot();  // Command2
    // CommandContentManager: Text1 from the content manager's settings.
    void fillFromContentManager();
    void startBatch();  // Command3
    void preview();
    void showPreview(const BatchPlan& plan);
    void exportReport();
    void backgroundClicked(bool checked);
    QCheckBox* optionBox(bool ConversionOptions::*field) const;

    ui::AppContext& ctx_;
    ui::WindowServices services_;                // before the logic that uses it
    ui::BatchThread* batch_;                     // the batch runs there, the window stays free
    std::unique_ptr<ConversionView> batchView_;  // this window, as the batch reaches it
    std::unique_ptr<ConversionDriver> driver_;
    ui::PathBox* saveRootBox_;  // Text1
    ui::PathBox* sourceBox_;    // Text3
    QLineEdit* statusBox_;      // Text2
    QLineEdit* countBox_;       // Text4
    QComboBox* patchCombo_;     // Combo1
    // The option boxes, each with its row of kConversionOptionRows.
    std::vector<std::pair<const ConversionOptionRow*, QCheckBox*>> optionBoxes_;
    QPushButton* startButton_;  // Command3
    QPushButton* stopButton_;   // CommandStop
    QPushButton* previewButton_;
    QPushButton* reportButton_;
    QProgressBar* progress_;
    ui::BarSpeed speed_;
    ui::ProblemsPanel* problems_;
};

}  // namespace kestrow::convert
