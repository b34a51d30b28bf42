#pragma once
// The skin window: a preview picture, the skins of the skin folder, a file
// choice, the transparent border on and off, and saving the choice.
#include <QWidget>

#include "app/skin.h"
#include "ui/app_context.h"
#include "ui/widgets.h"

class QListWidget;

namespace kestrow::app {

class SkinWindow : public QWidget {
public:
    explicit SkinWindow(ui::AppContext& ctx, QWidget* parent = nullptr);

    SkinChooser& chooser() { return chooser_; }

protected:
    void showEvent(QShowEvent* e) override;
    void closeEvent(QCloseEvent* e) override;
    void keyPressEvent(QKeyEvent* e) override;

private:
    void skinDoubleClicked();
    // Opening: the saved skin applied and current, the list read afresh.
    void open();
    // Marks the list entry of the current skin (bold, selected).
    void markCurrent();

    ui::WindowServices services_;  // before the chooser that uses it
    SkinChooser chooser_;
    QListWidget* skinList_;  // List1
    bool centred_ = false;
    bool closed_ = false;  // closed since it was last opened
};

}  // namespace kestrow::app
