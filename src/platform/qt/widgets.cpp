/*
 * Builds the controls the tool windows share, gives a window dialogs of its own, and asks before a
 * batch window ends the program. The builders pass on their parent, so Qt deletes the controls
 * together with it. batchProgressBar and showFraction belong together: both count in thousandths,
 * so a new range in one needs the same change in the other.
 */
#include "platform/qt/widgets.h"

#include <QCloseEvent>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>

#include "platform/qt/path_box.h"
#include "platform/qt/qt_platform.h"

namespace kestrow::platform {

WindowServices::WindowServices(const Platform& shared, QWidget* window) : platform(shared) {
    if (dynamic_cast<QtDialogs*>(shared.dialogs)) {
        own_ = std::make_unique<QtDialogs>(window);
        platform.dialogs = own_.get();
    }
}

WindowServices::~WindowServices() = default;

QLabel* namedLabel(QWidget* parent, const char* name, const QString& text) {
    auto* l = new QLabel(text, parent);
    l->setObjectName(name);
    return l;
}

QPushButton* namedButton(QWidget* parent, const char* name, const QString& text) {
    auto* b = new QPushButton(text, parent);
    b->setObjectName(name);
    return b;
}

QLineEdit* statusBox(QWidget* parent, const char* name) {
    auto* box = new QLineEdit(parent);
    box->setObjectName(name);
    box->setFrame(false);
    box->setReadOnly(true);
    return box;
}

PathRow addPathRow(QGridLayout* grid, int row, QWidget* parent, const char* labelName,
                   const char* boxName, const char* buttonName, const QString& buttonText) {
    PathRow r{new PathBox(parent), namedButton(parent, buttonName, buttonText)};
    r.box->setObjectName(boxName);
    grid->addWidget(namedLabel(parent, labelName, QStringLiteral("拖到或者选择目录")), row, 0);
    grid->addWidget(r.box, row, 1);
    grid->addWidget(r.button, row, 2);
    return r;
}

void centreOnScreen(QWidget* window) {
    if (QScreen* s = window->screen()) {
        // The frame includes the title bar, and move() places the frame's corner too, so both
        // sides of the sum match.
        QRect frame = window->frameGeometry();
        frame.moveCenter(s->availableGeometry().center());
        window->move(frame.topLeft());
    }
}

QProgressBar* batchProgressBar(QWidget* parent) {
    auto* bar = new QProgressBar(parent);
    bar->setObjectName("progressBar");
    bar->setRange(0, 1000);
    bar->setValue(0);
    bar->setFormat(QStringLiteral("%p%"));
    return bar;
}

void showFraction(QProgressBar* bar, double fraction) {
    // Rounds to the nearest thousandth: 0.4567 gives 456.7 + 0.5, cut to 457.
    bar->setValue(static_cast<int>(fraction * 1000 + 0.5));
}

void askToEndProgram(Platform& platform, QCloseEvent* e, const char* question) {
    // Ignored before the question is asked, so every answer but OK leaves the window open.
    e->ignore();
    if (platform.dialogs->confirm(question, "提示", Icon::Question)) platform.lifetime->endProgram();
}

}  // namespace kestrow::platform
