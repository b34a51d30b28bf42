#pragma once
// A one-line path box that takes files and folders dropped from the file
// manager: its text becomes the dropped paths run together, trimmed.
#include <QLineEdit>

namespace kestrow::ui {

class PathBox : public QLineEdit {
    Q_OBJECT
public:
    explicit PathBox(QWidget* parent = nullptr);

protected:
    void dragEnterEvent(QDragEnterEvent* e) override;
    void dragMoveEvent(QDragMoveEvent* e) override;
    void dropEvent(QDropEvent* e) override;
};

}  // namespace kestrow::ui
