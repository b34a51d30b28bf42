#pragma once
// The About window: title, version, build date, description, and the system
// information button.
#include <QDialog>
#include <QPixmap>

#include "ui/app_context.h"
#include "ui/widgets.h"

namespace kestrow::app {

// The program's icon (About window, every window's title bar).
QPixmap iconImage();

class AboutWindow : public QDialog {
public:
    explicit AboutWindow(ui::AppContext& ctx, QWidget* parent = nullptr);

protected:
    void showEvent(QShowEvent* e) override;

private:
    ui::WindowServices services_;
    bool centred_ = false;
};

}  // namespace kestrow::app
