/*
 * Accepts drags that carry URLs and, on a drop, replaces the text with the local paths; other
 * drags keep the line edit's own behaviour.
 */
#include "ui/path_box.h"

#include <QDragEnterEvent>
#include <QDropEvent>
#include <QMimeData>
#include <QUrl>

#include "platform/qt/qt_platform.h"
#include "services/folder_pick.h"

namespace kestrow::ui {

using platform::qs;
using platform::us;

PathBox::PathBox(QWidget* parent) : QLineEdit(parent) { setAcceptDrops(true); }

// Any URL is accepted here, even a web link; dropEvent sorts out the local ones.
void PathBox::dragEnterEvent(QDragEnterEvent* e) {
    if (e->mimeData()->hasUrls())
        e->acceptProposedAction();
    else
        QLineEdit::dragEnterEvent(e);
}

void PathBox::dragMoveEvent(QDragMoveEvent* e) {
    if (e->mimeData()->hasUrls())
        e->acceptProposedAction();
    else
        QLineEdit::dragMoveEvent(e);
}

void PathBox::dropEvent(QDropEvent* e) {
    if (!e->mimeData()->hasUrls()) {
        QLineEdit::dropEvent(e);
        return;
    }
    std::vector<std::string> paths;
    for (const QUrl& url : e->mimeData()->urls())
        if (url.isLocalFile()) paths.push_back(us(url.toLocalFile()));
    // Replaces the old text, where a plain text drop would insert into it.
    setText(qs(paths::dropText(paths)));
    e->acceptProposedAction();
}

}  // namespace kestrow::ui
