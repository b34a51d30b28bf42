#pragma once
// The skin window: a preview picture, the skins of the skin folder, a file
// choice, the transparent border on and off, and saving the choice.
#include <QWidget>

#include "app/skin.h"
#include "app/ui/app_context.h"

class QListWidget;

namespace kestrow::app {

class SkinWindow : public QWidget {
public:
    explicit SkinWindow(AppContext& ctx, QWidget* parent = nullptr);

    SkinChooser& chooser() { return chooser_; }

protected:
    void showEvent(QShowEvent* e) override;

private:
    void list1DoubleClicked();

    SkinChooser chooser_;
    QListWidget* list1_;
    bool centred_ = false;
};

}  // namespace kestrow::app
