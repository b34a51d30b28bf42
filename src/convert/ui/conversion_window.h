#pragma once
// The conversion window: two path boxes, the options, the patch list, the
// start button and the status boxes. The batch itself is ConversionDriver.
#include <QWidget>
#include <memory>

#include "app/ui/app_context.h"
#include "platform/qt/widgets.h"
#include "convert/batch.h"
#include "convert/conversion.h"

class QCheckBox;
class QComboBox;
class QLineEdit;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;
class QToolButton;

namespace kestrow::platform {
class PathBox;
}

namespace kestrow::convert {

class ConversionWindow : public QWidget, public ConversionView {
    Q_OBJECT
public:
    explicit ConversionWindow(app::AppContext& ctx, QWidget* parent = nullptr);
    ~ConversionWindow() override;

    // ConversionView
    ConversionOptions options() override;
    void setStatus(const std::string& text) override;
    void setCount(const std::string& text) override;
    void setProgress(double fraction) override;
    void setProblems(const std::vector<FileProblem>& problems) override;

    ConversionDriver& driver() { return *driver_; }

protected:
    void closeEvent(QCloseEvent* e) override;

private:
    void load();
    void chooseSource();    // Command1
    void chooseSaveRoot();  // Command2
    void startBatch();      // Command3
    void check7Clicked(bool checked);

    app::AppContext& ctx_;
    platform::WindowServices services_;  // before the logic that uses it
    std::unique_ptr<ConversionDriver> driver_;
    platform::PathBox* text1_;
    platform::PathBox* text3_;
    QLineEdit* text2_;
    QLineEdit* text4_;
    QComboBox* combo1_;
    QCheckBox* check_[11] = {};
    QPushButton* command3_;
    QPushButton* stop_;
    QProgressBar* progress_;
    platform::ProblemsPanel* problems_;
};

}  // namespace kestrow::convert
