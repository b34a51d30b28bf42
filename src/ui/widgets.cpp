#include "ui/widgets.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QCloseEvent>
#include <QComboBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QShortcut>
#include <QStyle>
#include <QToolButton>
#include <QTreeWidget>
#include <QVBoxLayout>

#include "platform/path_rules.h"
#include "platform/qt/qt_platform.h"
#include "services/folder_pick.h"
#include "ui/path_box.h"

#include <algorithm>
#include <utility>

namespace kestrow::ui {

namespace {
// The failure list's usual height, before it has to give way.
constexpr int kListHeight = 110;
}  // namespace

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

QLineEdit* statusBox(QWidget* parent, const char* name, const QString& what) {
    auto* box = new QLineEdit(parent);
    box->setObjectName(name);
    box->setAccessibleName(what);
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
    r.box->setAccessibleName(buttonText);
    r.box->setMinimumWidth(r.box->fontMetrics().averageCharWidth() * 24);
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

namespace {

// The scroll area of scrollWhenTooSmall. It asks for its content's whole
// size (a plain scroll area caps its hint at a few dozen lines of text), and
// for its content's minimum as far as the screen has room for it.
class ContentScrollArea : public QScrollArea {
public:
    explicit ContentScrollArea(QWidget* parent) : QScrollArea(parent) {
        setObjectName("windowScroll");
        setFrameShape(QFrame::NoFrame);
        setWidgetResizable(true);
    }
    QSize sizeHint() const override {
        if (!widget()) return QScrollArea::sizeHint();
        return widget()->sizeHint().expandedTo(widget()->minimumSizeHint());
    }
    QSize minimumSizeHint() const override {
        if (!widget()) return QScrollArea::minimumSizeHint();
        QSize least = widget()->minimumSizeHint();
        if (QScreen* s = screen())
            least = least.boundedTo(s->availableGeometry().size() - decorationOf(window()));
        return least;
    }

protected:
    // A change in the content's layout (a list shown or hidden) reaches the
    // window's layout, which asks again for the hints above.
    bool eventFilter(QObject* o, QEvent* e) override {
        if (o == widget() && e->type() == QEvent::LayoutRequest) updateGeometry();
        return QScrollArea::eventFilter(o, e);
    }
};

}  // namespace

void scrollWhenTooSmall(QWidget* window) {
    QLayout* layout = window->layout();
    if (!layout) return;
    auto* content = new QWidget;
    content->setObjectName("windowContent");
    content->setLayout(layout);  // takes the layout and its widgets from the window
    auto* scroll = new ContentScrollArea(window);
    scroll->setWidget(content);
    auto* outer = new QVBoxLayout(window);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->addWidget(scroll);
}

int contentMinimumHeight(const QWidget* window) {
    const auto* scroll = window->findChild<const QScrollArea*>("windowScroll");
    if (!scroll || !scroll->widget() || !window->layout())
        return window->minimumSizeHint().height();
    const QMargins m = window->layout()->contentsMargins();
    return scroll->widget()->minimumSizeHint().height() + m.top() + m.bottom();
}

void placeBeside(QWidget* window, const QWidget* anchor) {
    QScreen* screen = anchor->screen();
    if (!screen) return;
    const QRect area = screen->availableGeometry();
    const QRect by = anchor->frameGeometry();
    QRect frame(QPoint(0, 0), window->size() + decorationOf(window));
    constexpr int kGap = 8;
    const QPoint right(by.right() + 1 + kGap, by.top());
    const QPoint left(by.left() - kGap - frame.width(), by.top());
    const QPoint below(by.left(), by.bottom() + 1 + kGap);
    QRect placed = frame.translated(right);
    if (!area.contains(placed)) placed = frame.translated(left);
    if (!area.contains(placed)) placed = frame.translated(below);
    placed = fitInside(placed, area);
    window->move(placed.topLeft());
}

void listShowsItemsWhole(QComboBox* box) {
    QAbstractItemView* list = box->view();
    int widest = list->sizeHintForColumn(box->modelColumn());
    if (box->count() > box->maxVisibleItems())
        widest += list->verticalScrollBar()->sizeHint().width();
    list->setMinimumWidth(widest + 2 * list->frameWidth());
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
    list_->setItemDelegateForColumn(0, new PathDelegate(list_));
    list_->setSelectionMode(QAbstractItemView::ExtendedSelection);
    list_->header()->setSectionResizeMode(QHeaderView::Interactive);
    list_->header()->setStretchLastSection(true);
    list_->setMinimumHeight(heightForRows(rowsWithin(kListHeight)));

    auto* row = new QHBoxLayout;
    row->setContentsMargins(0, 0, 0, 0);
    row->addWidget(button_);
    row->addWidget(summary_, 1);
    auto* top = new QVBoxLayout(this);
    top->setContentsMargins(0, 0, 0, 0);
    top->addLayout(row);
    top->addWidget(list_, 1);
    top->addStretch(0);  // room left over goes below a closed list

    connect(button_, &QToolButton::toggled, this, [this](bool open) { setOpen(open); });
    setOpen(false);
    hide();
}

// Lays the panel and its window out at once for what the panel now shows
// (the window's minimum size with it), rather than at the next turn of the
// event loop.
void ProblemsPanel::relayout() {
    for (QWidget* w = this; w; w = w->isWindow() ? nullptr : w->parentWidget()) {
        if (QLayout* l = w->layout()) {
            l->invalidate();
            l->activate();
        }
        w->updateGeometry();
    }
    if (QLayout* outer = window()->layout()) {
        outer->invalidate();
        outer->activate();
    }
}

// The list's rows are of one height (the tallest of the font and the
// style's item margins); its header and frame come on top.
int ProblemsPanel::rowHeight() const {
    const int hinted = list_->topLevelItemCount() > 0 ? list_->sizeHintForRow(0) : 0;
    return std::max(hinted, list_->fontMetrics().height() + 2);
}

int ProblemsPanel::heightForRows(int rows) const {
    return list_->frameWidth() * 2 + list_->header()->sizeHint().height() + rows * rowHeight();
}

int ProblemsPanel::rowsWithin(int height) const {
    const int chrome = list_->frameWidth() * 2 + list_->header()->sizeHint().height();
    return std::max(1, (height - chrome) / rowHeight());
}

void ProblemsPanel::rememberHeight() {
    if (heightBefore_ < 0 && window()->isVisible()) heightBefore_ = window()->height();
}

void ProblemsPanel::setOpen(bool open) {
    button_->setArrowType(open ? Qt::DownArrow : Qt::RightArrow);
    // Showing the list lays the window out at once, and the window may grow
    // to its new minimum right then: its height before is taken first.
    if (open) rememberHeight();
    list_->setVisible(open);
    QWidget* w = window();
    if (!open) {
        shrinkBack();
        return;
    }
    if (!w->isVisible()) return;
    // The room the screen leaves for the window's client area.
    int room = QWIDGETSIZE_MAX;
    if (QScreen* screen = w->screen())
        room = screen->availableGeometry().height() - (w->frameGeometry().height() - w->height());
    // On a small screen (or at a large scale factor) the window with its list
    // may not fit: the list gives way, down to a few rows, before any of the
    // controls above it would be squeezed.
    list_->setMinimumHeight(heightForRows(rowsWithin(kListHeight)));
    relayout();
    const int excess = contentMinimumHeight(w) - room;
    if (excess > 0) {
        list_->setMinimumHeight(heightForRows(std::max(3, rowsWithin(kListHeight - excess))));
        relayout();
    }
    // Room for the list: the window grows when it is too short for it.
    const int wanted = std::min(w->sizeHint().height(), room);
    if (w->height() < wanted) w->resize(w->width(), wanted);
    keepOnScreen(w);
}

void ProblemsPanel::shrinkBack() {
    QWidget* w = window();
    const int before = std::exchange(heightBefore_, -1);
    if (before < 0 || !w->isVisible() || w->height() <= before) return;
    relayout();
    w->resize(w->width(), std::max(before, w->minimumSizeHint().height()));
}

void ProblemsPanel::setProblems(const std::vector<FileProblem>& problems) {
    list_->clear();
    if (problems.empty()) {
        hide();
        button_->setChecked(false);  // closes the list (the window shrinks back)
        summary_->clear();
        return;
    }
    QList<QTreeWidgetItem*> rows;
    for (const auto& p : problems) {
        auto* item =
            new QTreeWidgetItem({qs(platform::displayPath(p.file)), qs(p.step), qs(p.reason)});
        for (int c = 0; c < 3; ++c) item->setToolTip(c, item->text(c));
        rows << item;
    }
    list_->addTopLevelItems(rows);
    summary_->setText(qs(problemSummary(problems, us(what_))));
    summary_->setToolTip(summary_->text());
    rememberHeight();
    show();
    button_->setChecked(true);
    setOpen(true);
    // Once the list has its width: the path column takes half of it, the
    // rest is the reason's.
    list_->resizeColumnToContents(1);
    list_->setColumnWidth(0, std::max(160, list_->viewport()->width() / 2));
}

QString elidePath(const QString& path, const QFontMetrics& metrics, int width) {
    if (metrics.horizontalAdvance(path) <= width) return path;
    const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
    if (slash < 0) return metrics.elidedText(path, Qt::ElideMiddle, width);
    const QString name = path.mid(slash);  // with its "/"
    const QString ellipsis = QStringLiteral("…");
    const int nameWidth = metrics.horizontalAdvance(name);
    if (metrics.horizontalAdvance(ellipsis) + nameWidth > width)
        return ellipsis + metrics.elidedText(name, Qt::ElideMiddle,
                                             width - metrics.horizontalAdvance(ellipsis));
    QString folder = metrics.elidedText(path.left(slash), Qt::ElideMiddle, width - nameWidth);
    if (folder.isEmpty()) folder = ellipsis;
    return folder + name;
}

void PathDelegate::initStyleOption(QStyleOptionViewItem* option, const QModelIndex& index) const {
    QStyledItemDelegate::initStyleOption(option, index);
    if (option->rect.width() <= 0) return;
    // The margins the style keeps on either side of an item's text.
    const QWidget* view = option->widget;
    const QStyle* style = view ? view->style() : QApplication::style();
    const int margin = style->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, view) + 1;
    option->text = elidePath(option->text, option->fontMetrics, option->rect.width() - 2 * margin);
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
    escapeStops(parent, row.stop);
    return row;
}

void escapeStops(QWidget* window, QPushButton* stop) {
    auto* esc = new QShortcut(QKeySequence(Qt::Key_Escape), window);
    esc->setObjectName("escapeStops");
    QObject::connect(esc, &QShortcut::activated, stop, [stop] {
        if (stop->isEnabled()) stop->click();
    });
}

void showRunning(QPushButton* start, QPushButton* stop, bool running) {
    // The focus goes from one button to the other before the first is
    // turned off, so Qt never passes it on down the Tab chain (into a path
    // box, its text selected, where the next key would replace it).
    if (running) {
        stop->setEnabled(true);
        stop->setFocus(Qt::OtherFocusReason);
        start->setEnabled(false);
    } else {
        start->setEnabled(true);
        if (stop->hasFocus() || start->window()->focusWidget() == stop)
            start->setFocus(Qt::OtherFocusReason);
        stop->setEnabled(false);
    }
}

void askToEndProgram(platform::Platform& platform, QCloseEvent* e, const char* question) {
    e->ignore();
    if (platform.dialogs->confirm(question, "提示", platform::Icon::Question))
        platform.lifetime->endProgram();
}

}  // namespace kestrow::ui
