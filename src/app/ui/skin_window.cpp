/*
 * Shows the skins of the skin folder and passes each action to the SkinChooser, which holds the
 * current skin; the window itself keeps no copy of it. After a skin is chosen or the list is
 * refilled, markCurrent compares the entries with the chooser's current skin and moves the bold
 * mark. The flag closed_ links closeEvent to showEvent: a showing that follows a close reloads the
 * saved skin and the list, while the first one relies on the open() call in the constructor.
 */
#include "app/ui/skin_window.h"

#include <QCloseEvent>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QListWidget>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QScreen>
#include <QVBoxLayout>

#include "platform/qt/qt_platform.h"
#include "ui/widgets.h"

namespace kestrow::app {

using platform::qs;
using platform::us;

namespace {

// The fixed preview: a small window drawn in neutral colours, so that it
// reads as "a window" whatever skin is applied around it.
QPixmap previewImage() {
    QPixmap pm(168, 126);
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    // The half-pixel offset puts the 1-pixel outline on pixel centres, so that antialiasing does
    // not blur its straight edges.
    QRectF frame(4.5, 4.5, 159, 117);
    QPainterPath path;
    path.addRoundedRect(frame, 6, 6);
    // The clip keeps the title bar inside the rounded corners. It is undone before the outline is
    // drawn, since it would cut away the outer half of that line.
    p.save();
    p.setClipPath(path);
    p.fillRect(frame, QColor(0xf4, 0xf6, 0xfa));
    QLinearGradient title(0, 4, 0, 28);
    title.setColorAt(0, QColor(0x5b, 0x8d, 0xd9));
    title.setColorAt(1, QColor(0x2f, 0x62, 0xb3));
    p.fillRect(QRectF(4.5, 4.5, 159, 24), title);
    p.restore();
    p.setPen(QPen(QColor(0x2f, 0x4f, 0x80), 1));
    p.setBrush(Qt::NoBrush);
    p.drawPath(path);
    // Title bar buttons.
    for (int i = 0; i < 3; ++i) {
        p.setBrush(i == 2 ? QColor(0xe8, 0x5c, 0x4a) : QColor(0xdc, 0xe6, 0xf5));
        p.setPen(Qt::NoPen);
        // The centres lie at x 120, 134 and 148; the last one is the red button.
        p.drawEllipse(QPointF(120 + i * 14, 16.5), 4.5, 4.5);
    }
    p.setBrush(QColor(255, 255, 255, 230));
    p.drawRoundedRect(QRectF(12, 11, 54, 11), 3, 3);
    // Two buttons and a list.
    p.setPen(QPen(QColor(0x9a, 0xa8, 0xbd), 1));
    p.setBrush(QColor(0xe3, 0xea, 0xf4));
    p.drawRoundedRect(QRectF(14.5, 40.5, 58, 18), 3, 3);
    p.drawRoundedRect(QRectF(14.5, 66.5, 58, 18), 3, 3);
    p.setBrush(Qt::white);
    p.drawRect(QRectF(84.5, 40.5, 68, 70));
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0x5b, 0x8d, 0xd9));
    p.drawRect(QRectF(87, 52, 63, 9));
    p.setBrush(QColor(0xc9, 0xd3, 0xe2));
    for (int i = 0; i < 4; ++i)
        if (i != 1) p.drawRect(QRectF(88, 44 + i * 12, 40 + (i % 2) * 14, 4));
    p.drawRect(QRectF(24, 48, 38, 3));
    p.drawRect(QRectF(24, 74, 38, 3));
    p.drawRect(QRectF(14, 96, 58, 4));
    return pm;
}

}  // namespace

SkinWindow::SkinWindow(ui::AppContext& ctx, QWidget* parent)
    : QWidget(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                          Qt::WindowCloseButtonHint | Qt::MSWindowsFixedSizeDialogHint |
                          Qt::WindowStaysOnTopHint),
      services_(ctx.platform, this),
      chooser_(ctx.programFolder, services_.platform) {
    setObjectName("pifu");
    setWindowTitle(QStringLiteral("皮肤切换功能"));

    auto* preview = new QLabel(this);
    preview->setObjectName("Picture1");
    preview->setPixmap(previewImage());
    preview->setFixedSize(168, 126);

    skinList_ = new QListWidget(this);
    skinList_->setObjectName("List1");
    skinList_->setMinimumSize(180, 126);

    auto button = [this](const char* name, const QString& text) {
        auto* b = ui::namedButton(this, name, text);
        b->setMinimumHeight(28);
        return b;
    };
    auto* chooseButton = button("Command1", QStringLiteral("选择皮肤"));
    auto* aeroOnButton = button("Command2", QStringLiteral("透明边框"));
    auto* aeroOffButton = button("Command3", QStringLiteral("取消透明"));
    auto* saveButton = button("Command4", QStringLiteral("保存皮肤"));

    auto* row = new QHBoxLayout;
    row->addWidget(preview);
    row->addWidget(skinList_, 1);
    auto* buttons = new QGridLayout;
    buttons->addWidget(chooseButton, 0, 0);
    buttons->addWidget(aeroOnButton, 0, 1);
    buttons->addWidget(aeroOffButton, 0, 2);
    buttons->addWidget(saveButton, 0, 3);
    auto* top = new QVBoxLayout(this);
    top->addLayout(row);
    top->addLayout(buttons);
    // The window takes the size its layout asks for and cannot be resized.
    top->setSizeConstraint(QLayout::SetFixedSize);

    chooseButton->setToolTip(QStringLiteral("从文件选择一个皮肤并立即应用"));
    aeroOnButton->setToolTip(QStringLiteral("让所有窗口略微透明"));
    aeroOffButton->setToolTip(QStringLiteral("让所有窗口恢复不透明"));
    saveButton->setToolTip(QStringLiteral("保存当前皮肤，下次启动时使用"));
    skinList_->setToolTip(QStringLiteral("双击一个皮肤即可试用；粗体为当前皮肤"));

    connect(chooseButton, &QPushButton::clicked, this, [this] {
        chooser_.chooseFile();
        markCurrent();
    });
    connect(aeroOnButton, &QPushButton::clicked, this, [this] { chooser_.setAero(1); });
    connect(aeroOffButton, &QPushButton::clicked, this, [this] { chooser_.setAero(0); });
    connect(saveButton, &QPushButton::clicked, this, [this] { chooser_.save(); });
    connect(skinList_, &QListWidget::itemDoubleClicked, this, [this] { skinDoubleClicked(); });

    // Fills the list and applies the saved skin before the first showing; closed_ is still false
    // then, so showEvent does not do it a second time.
    open();
}

void SkinWindow::open() {
    // This also runs on a reopened window, where the old entries would otherwise appear twice.
    skinList_->clear();
    for (const auto& name : chooser_.open()) skinList_->addItem(qs(name));
    markCurrent();
}

void SkinWindow::markCurrent() {
    // A skin chosen from a file inside the skin folder is marked as well.
    std::string current = chooser_.currentSkin();
    // The slash keeps a folder with a longer name from matching. With the folder "/k/skin/", the
    // current skin "/k/skin/blue.she" is cut to "blue.she", while "/k/skin2/a.she" stays whole and
    // matches no plain file name.
    const std::string folder = chooser_.skinFolder() + "/";
    if (current.compare(0, folder.size(), folder) == 0) current.erase(0, folder.size());
    for (int i = 0; i < skinList_->count(); ++i) {
        QListWidgetItem* item = skinList_->item(i);
        const bool active = us(item->text()) == current;
        QFont f = item->font();
        // Set on every entry, not just the active one, so that the previous mark disappears. When
        // no entry matches, nothing is bold and the selection stays as it was.
        f.setBold(active);
        item->setFont(f);
        if (active) skinList_->setCurrentItem(item);
    }
}

void SkinWindow::skinDoubleClicked() {
    QListWidgetItem* item = skinList_->currentItem();
    if (skinList_->count() == 0 || !item) return;
    chooser_.applyEntry(us(item->text()));
    markCurrent();
}

void SkinWindow::showEvent(QShowEvent* e) {
    QWidget::showEvent(e);
    // Opened again after a close: a skin tried but not saved is given up,
    // as when the window opens for the first time.
    if (closed_) {
        closed_ = false;
        open();
    }
    if (centred_) return;
    centred_ = true;
    ui::centreOnScreen(this);
}

void SkinWindow::closeEvent(QCloseEvent* e) {
    // Only noted here; the reload waits until the next showing, so the tried skin stays applied
    // while the window is closed.
    closed_ = true;
    QWidget::closeEvent(e);
}

void SkinWindow::keyPressEvent(QKeyEvent* e) {
    // Esc closes the window as it closes a dialog (a skin tried and not saved
    // is given up, as with the close button).
    if (e->key() == Qt::Key_Escape && e->modifiers() == Qt::NoModifier) {
        // A plain QWidget has no Esc handling of its own as QDialog does. It must be close() and
        // not hide(), because only closing goes through closeEvent and sets closed_.
        close();
        return;
    }
    QWidget::keyPressEvent(e);
}

}  // namespace kestrow::app
