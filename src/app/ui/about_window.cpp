/*
 * Builds the About dialog and paints the icon that it shares with the other windows. The
 * constructor makes the widgets, lays them out in a grid with the buttons below a separator, and
 * connects the buttons; showEvent then places the window. Closing only hides the dialog, so the
 * same object can be shown again and centred_ keeps its value between showings.
 */
#include "app/ui/about_window.h"

#include <QGridLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QScreen>
#include <QVBoxLayout>

#include "app/about.h"
#include "platform/qt/qt_platform.h"
#include "ui/widgets.h"

namespace kestrow::app {

namespace {

// The separator above the buttons: a grey line over a white one twice as thick.
class EtchedLine : public QWidget {
public:
    // Three pixels hold exactly what paintEvent draws: grey in row 0, white in rows 1 and 2.
    explicit EtchedLine(QWidget* parent) : QWidget(parent) { setFixedHeight(3); }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.fillRect(0, 0, width(), 1, QColor(0x80, 0x80, 0x80));
        p.fillRect(0, 1, width(), 2, Qt::white);
    }
};

}  // namespace

// The program's icon: a handheld with a package arrow.
QPixmap iconImage() {
    QPixmap pm(48, 48);
    // A new pixmap holds undefined pixels, so it must be cleared before painting; the corners
    // outside the rounded body stay see-through.
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    // The gradient runs from y 8 to y 40 while the body covers 12 to 36, so neither end colour
    // appears at full strength.
    QLinearGradient body(0, 8, 0, 40);
    body.setColorAt(0, QColor(0x4a, 0x55, 0x68));
    body.setColorAt(1, QColor(0x22, 0x29, 0x36));
    QPainterPath shell;
    shell.addRoundedRect(QRectF(2, 12, 44, 24), 11, 11);
    p.fillPath(shell, body);
    p.fillRect(QRectF(13, 15, 22, 18), QColor(0x6f, 0xc3, 0xff));
    p.setBrush(QColor(0xe8, 0xec, 0xf2));
    p.setPen(Qt::NoPen);
    p.drawEllipse(QPointF(7.5, 21), 2.2, 2.2);
    p.drawEllipse(QPointF(40.5, 27), 2.2, 2.2);
    // The arrow into the screen.
    p.setBrush(QColor(0xff, 0xc8, 0x3d));
    QPolygonF arrow;
    // The shaft is 6 wide from y 17 to 23, the head 14 wide with its tip at (24, 31), which keeps
    // the arrow inside the screen rectangle of 13 to 35 by 15 to 33.
    arrow << QPointF(21, 17) << QPointF(27, 17) << QPointF(27, 23) << QPointF(31, 23)
          << QPointF(24, 31) << QPointF(17, 23) << QPointF(21, 23);
    p.drawPolygon(arrow);
    return pm;
}

AboutWindow::AboutWindow(ui::AppContext& ctx, QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                          Qt::WindowCloseButtonHint | Qt::MSWindowsFixedSizeDialogHint |
                          // Like a dialog, it is never hidden by the skin window.
                          Qt::WindowStaysOnTopHint),
      services_(ctx.platform, this) {
    setObjectName("guanyu");
    const QString title = QString::fromUtf8(platform::kAppTitle);
    setWindowTitle(QStringLiteral("关于 ") + title);

    auto label = [this](const char* name, const QString& text) {
        return ui::namedLabel(this, name, text);
    };
    auto* icon = label("picIcon", QString());
    icon->setPixmap(iconImage());
    icon->setFixedSize(48, 48);
    auto* titleLabel = label("lblTitle", title);
    QFont big = titleLabel->font();
    // The change is made on a copy of the label's font, so the other labels keep theirs; 9 points
    // would become 14.4.
    big.setPointSizeF(big.pointSizeF() * 1.6);
    big.setBold(true);
    titleLabel->setFont(big);
    auto* versionLabel = label("Label4", QStringLiteral("v2.8"));
    auto* dateLabel = label("Label3", QStringLiteral("编译日期：2016/10/4"));
    auto* descriptionLabel =
        label("lblDescription",
              QStringLiteral("支持psv游戏转psp存档和搜索psv游戏下载地址") + QString(6, u' '));
    auto* line = new EtchedLine(this);
    line->setObjectName("Line1");

    auto* okButton = new QPushButton(QStringLiteral("确定"), this);
    okButton->setObjectName("cmdOK");
    okButton->setDefault(true);
    auto* sysInfoButton = new QPushButton(QStringLiteral("系统信息(&S)..."), this);
    sysInfoButton->setObjectName("cmdSysInfo");
    // Push buttons in a dialog are auto-default and would take Enter when focused; turning this
    // off leaves Enter to the OK button.
    sysInfoButton->setAutoDefault(false);
    for (auto* b : {okButton, sysInfoButton}) b->setMinimumSize(110, 28);

    auto* grid = new QGridLayout;
    grid->setHorizontalSpacing(14);
    // The icon spans the three rows of title, version and date; the description sits in row 3 with
    // nothing to its left.
    grid->addWidget(icon, 0, 0, 3, 1, Qt::AlignTop);
    grid->addWidget(titleLabel, 0, 1);
    grid->addWidget(versionLabel, 1, 1);
    grid->addWidget(dateLabel, 2, 1);
    grid->addWidget(descriptionLabel, 3, 1);
    grid->setColumnStretch(1, 1);
    auto* buttons = new QVBoxLayout;
    buttons->addWidget(okButton);
    buttons->addWidget(sysInfoButton);
    auto* bottom = new QGridLayout;
    bottom->setColumnStretch(0, 1);
    bottom->addLayout(buttons, 0, 1);

    auto* top = new QVBoxLayout(this);
    top->setContentsMargins(16, 16, 16, 12);
    top->addLayout(grid);
    top->addSpacing(10);
    top->addWidget(line);
    top->addLayout(bottom);
    // The dialog takes the size its layout asks for and cannot be resized, so longer texts widen
    // it without further code.
    top->setSizeConstraint(QLayout::SetFixedSize);

    // Enter presses the default button; Esc rejects the dialog: both close it.
    connect(okButton, &QPushButton::clicked, this, &QDialog::close);
    connect(sysInfoButton, &QPushButton::clicked, this,
            [this] { startSysInfo(services_.platform); });
}

void AboutWindow::showEvent(QShowEvent* e) {
    QDialog::showEvent(e);
    // Only the first showing centres the window; later ones leave it where the user moved it.
    if (centred_) return;
    centred_ = true;
    ui::centreOnScreen(this);
}

}  // namespace kestrow::app
