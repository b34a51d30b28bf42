#pragma once
// The classification window: the two path boxes with their folder buttons,
// the duplicate mode, the lookup-table option, the start button and the
// progress line. The batch itself is ClassificationDriver.
#include <QWidget>
#include <memory>

#include "classify/classify.h"
#include "ui/app_context.h"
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

namespace kestrow::classify {

class ClassificationWindow : public QWidget, public ClassificationView {
    Q_OBJECT
public:
    explicit ClassificationWindow(ui::AppContext& ctx, QWidget* parent = nullptr);
    ~ClassificationWindow() override;

    // ClassificationView
    std::string classificationFolder() override;
    std::string vpkSource() override;
    std::string duplicateMode() override;
    bool useLookupTable() override;
    void setProgress(const std::string& text) override;
    void setFraction(double fraction) override;
    void setProblems(const std::vector<FileProblem>& problems) override;
    void setRunning(bool running) override;

    ClassificationDriver& driver() { return *driver_; }

protected:
    void closeEvent(QCloseEvent* e) override;

private:
    void load();
    void chooseVpkFolder();    // Command1
    void chooseClassFolder();  // Command2
    void startBatch();         // Command3
    void exportReport();

    ui::AppContext& ctx_;
    ui::WindowServices services_;                    // before the logic that uses it
    ui::BatchThread* batch_;                         // the batch runs there, the window stays free
    std::unique_ptr<ClassificationView> batchView_;  // this window, as the batch reaches it
    std::unique_ptr<ClassificationDriver> driver_;
    ui::PathBox* classFolderBox_;  // Text1
    ui::PathBox* sourceBox_;       // Text3
    QComboBox* duplicateCombo_;    // Combo1
    QCheckBox* lookupTableCheck_;  // Check1
    QPushButton* startButton_;     // Command3
    QPushButton* stopButton_;      // CommandStop
    QPushButton* reportButton_;
    QLineEdit* progressBox_;  // Text2
    QProgressBar* bar_;
    ui::ProblemsPanel* problems_;
};

}  // namespace kestrow::classify
