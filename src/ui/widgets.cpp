#include "ui/widgets.h"

#include <QApplication>
#include <QCloseEvent>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QToolButton>
#include <QTreeWidget>
#include <QVBoxLayout>

#include "platform/qt/qt_platform.h"
#include "services/folder_pick.h"
#include "ui/path_box.h"

#include <algorithm>

namespace kestrow::ui {

using platform::qs;
using platform::us;

WindowServices::WindowServices(const platform::Platform& shared, QWidget* window)
    : platform(shared) {
    if (dynamic_cast<platform::QtDialogs*>(shared.dialogs)) {
        own_ = std::make_unique<platform::QtDialogs>(window);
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
    // Selectable for copying, but not a stop of the Tab key.
    box->setFocusPolicy(Qt::ClickFocus);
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

void pickFolderInto(QLineEdit* box, platform::Dialogs& dialogs, const std::string& settingsFile,
                    const std::string& key) {
    if (auto folder = paths::pickAndStoreFolder(dialogs, settingsFile, key, us(box->text())))
        box->setText(qs(*folder));
}

void centreOnScreen(QWidget* window) {
    if (QScreen* s = window->screen()) {
        QRect frame = window->frameGeometry();
        frame.moveCenter(s->availableGeometry().center());
        window->move(frame.topLeft());
    }
}

void chainTabs(std::initializer_list<QWidget*> widgets) {
    QWidget* previous = nullptr;
    for (QWidget* w : widgets) {
        if (previous) QWidget::setTabOrder(previous, w);
        previous = w;
    }
}

QRect fitInside(const QRect& frame, const QRect& area) {
    QRect r(frame.topLeft(), frame.size().boundedTo(area.size()));
    r.moveLeft(std::clamp(r.left(), area.left(), area.right() - r.width() + 1));
    r.moveTop(std::clamp(r.top(), area.top(), area.bottom() - r.height() + 1));
    return r;
}

namespace {

// The size the window manager's frame adds to a window. A window that has
// just been shown may not know its frame yet; it then borrows the frame of
// another window of the program that does.
QSize decorationOf(const QWidget* window) {
    const auto known = [](QSize d) { return d.width() > 0 || d.height() > 0; };
    QSize decoration = window->frameGeometry().size() - window->size();
    if (known(decoration)) return decoration;
    for (const QWidget* other : QApplication::topLevelWidgets()) {
        if (other == window || !other->isVisible()) continue;
        const QSize d = other->frameGeometry().size() - other->size();
        if (known(d)) return d;
    }
    return decoration;
}

}  // namespace

void keepOnScreen(QWidget* window, const QRect& area) {
    const QSize decoration = decorationOf(window);
    QRect frame = window->frameGeometry();
    frame.setSize(window->size() + decoration);
    const QRect fit = fitInside(frame, area);
    if (fit == frame) return;
    // The title bar and borders stay as they are; the client area gives way.
    const QSize client = fit.size() - decoration;
    if (client.width() < window->minimumWidth() || client.height() < window->minimumHeight()) {
        if (QLayout* layout = window->layout()) layout->setSizeConstraint(QLayout::SetNoConstraint);
        window->setMinimumSize(window->minimumSize().boundedTo(client));
    }
    window->resize(client);
    window->move(fit.topLeft());
}

void keepOnScreen(QWidget* window) {
    if (QScreen* s = window->screen()) keepOnScreen(window, s->availableGeometry());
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
    bar->setValue(static_cast<int>(fraction * 1000 + 0.5));
}

ProblemsPanel::ProblemsPanel(QWidget* parent, const QString& what) : QWidget(parent), what_(what) {
    setObjectName("detailsPanel");
    button_ = new QToolButton(this);
    button_->setObjectName("detailsButton");
    button_->setText(QStringLiteral("详细信息"));
    button_->setCheckable(true);
    button_->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    button_->setArrowType(Qt::RightArrow);
    button_->setAutoRaise(true);
    button_->setToolTip(QStringLiteral("显示或隐藏未完成的文件"));
    summary_ = new QLabel(this);
    summary_->setObjectName("detailsSummary");
    summary_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    QFont bold = summary_->font();
    bold.setBold(true);
    summary_->setFont(bold);

    list_ = new QTreeWidget(this);
    list_->setObjectName("detailsList");
    list_->setColumnCount(3);
    list_->setHeaderLabels(
        {QStringLiteral("文件"), QStringLiteral("步骤"), QStringLiteral("原因")});
    list_->setRootIsDecorated(false);
    list_->setUniformRowHeights(true);
    list_->setAlternatingRowColors(true);
    list_->setTextElideMode(Qt::ElideMiddle);
    list_->setSelectionMode(QAbstractItemView::ExtendedSelection);
    list_->header()->setSectionResizeMode(QHeaderView::Interactive);
    list_->header()->setStretchLastSection(true);
    list_->setMinimumHeight(110);

    auto* row = new QHBoxLayout;
    row->setContentsMargins(0, 0, 0, 0);
    row->addWidget(button_);
    row->addWidget(summary_, 1);
    auto* top = new QVBoxLayout(this);
    top->setContentsMargins(0, 0, 0, 0);
    top->addLayout(row);
    top->addWidget(list_, 1);

    connect(button_, &QToolButton::toggled, this, [this](bool open) { setOpen(open); });
    setOpen(false);
    hide();
}

void ProblemsPanel::setOpen(bool open) {
    button_->setArrowType(open ? Qt::DownArrow : Qt::RightArrow);
    list_->setVisible(open);
    if (!open) return;
    // Room for the list: the window grows when it is too short for it.
    QWidget* w = window();
    const int wanted = w->sizeHint().height();
    if (w->isVisible() && w->height() < wanted) {
        int height = wanted;
        if (QScreen* screen = w->screen())
            height = std::min(height, screen->availableGeometry().height() -
                                          (w->frameGeometry().height() - w->height()));
        w->resize(w->width(), std::max(height, w->height()));
    }
    // On a small screen (or a large scale factor) the window with its list may
    // be taller than the screen: it is kept on the screen and the list gives way.
    if (w->isVisible()) {
        if (QLayout* layout = w->layout()) layout->activate();
        keepOnScreen(w);
    }
}

void ProblemsPanel::setProblems(const std::vector<FileProblem>& problems) {
    list_->clear();
    if (problems.empty()) {
        button_->setChecked(false);
        summary_->clear();
        hide();
        return;
    }
    QList<QTreeWidgetItem*> rows;
    for (const auto& p : problems) {
        auto* item = new QTreeWidgetItem({qs(p.file), qs(p.step), qs(p.reason)});
        for (int c = 0; c < 3; ++c) item->setToolTip(c, item->text(c));
        rows << item;
    }
    list_->addTopLevelItems(rows);
    list_->resizeColumnToContents(1);
    // The path column takes half of the width; the rest is the reason's.
    list_->setColumnWidth(0, std::max(160, list_->viewport()->width() / 2));
    summary_->setText(qs(problemSummary(problems, us(what_))));
    summary_->setToolTip(summary_->text());
    show();
    button_->setChecked(true);
    setOpen(true);
}

StartStopRow startStopRow(QWidget* parent, const char* startName, const QString& startText,
                          const QString& startTip, const char* stopName, const QString& stopTip) {
    StartStopRow row;
    row.start = namedButton(parent, startName, startText);
    row.start->setMinimumHeight(32);
    row.start->setToolTip(startTip);
    row.stop = namedButton(parent, stopName, QStringLiteral("停止"));
    row.stop->setMinimumHeight(32);
    row.stop->setEnabled(false);
    row.stop->setToolTip(stopTip);
    row.layout = new QHBoxLayout;
    row.layout->addWidget(row.start, 3);
    row.layout->addWidget(row.stop, 1);
    return row;
}

void runWithStopButton(QPushButton* start, QPushButton* stop, const std::function<void()>& run) {
    start->setEnabled(false);
    stop->setEnabled(true);
    run();
    stop->setEnabled(false);
    start->setEnabled(true);
}

void askToEndProgram(platform::Platform& platform, QCloseEvent* e, const char* question) {
    e->ignore();
    if (platform.dialogs->confirm(question, "提示", platform::Icon::Question))
        platform.lifetime->endProgram();
}

}  // namespace kestrow::ui
