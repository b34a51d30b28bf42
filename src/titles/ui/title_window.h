#pragma once
// The title record tool's window: the folder box and the one button that
// picks a folder and records its param.sfo files (TitleTool).
#include <QWidget>
#include <memory>

#include "titles/titles.h"
#include "ui/app_context.h"
#include "ui/widgets.h"

class QLineEdit;
class QPushButton;

namespace kestrow::ui {
class BatchThread;
}

namespace kestrow::titles {

class TitleWindow : public QWidget, public TitleView {
    Q_OBJECT
public:
    explicit TitleWindow(ui::AppContext& ctx, QWidget* parent = nullptr);
    ~TitleWindow() override;

    void setFolder(const std::string& text) override;
    void setRunning(bool running) override;
    TitleTool& tool() { return *tool_; }

private:
    void pickClicked();

    ui::AppContext& ctx_;
    ui::WindowServices services_;           // before the logic that uses it
    ui::BatchThread* batch_;                // the scan runs there, the window stays free
    std::unique_ptr<TitleView> batchView_;  // this window, as the scan reaches it
    std::unique_ptr<TitleTool> tool_;
    QLineEdit* folderBox_;     // Text3
    QPushButton* pickButton_;  // Command2
    QPushButton* stopButton_;  // CommandStop
};

}  // namespace kestrow::titles
