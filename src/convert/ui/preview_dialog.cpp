#include "convert/ui/preview_dialog.h"

#include <QColor>
#include <QDialogButtonBox>
#include <QEvent>
#include <QHeaderView>
#include <QLabel>
#include <QPixmap>
#include <QPushButton>
#include <QTableWidget>
#include <QVBoxLayout>

#include "platform/path_rules.h"
#include "platform/qt/qt_platform.h"
#include "services/fs.h"
#include "services/throughput.h"
#include "ui/widgets.h"

#include <algorithm>

namespace kestrow::convert {

using platform::qs;

namespace {

enum Column {
    Icon,
    File,
    Title,
    TitleId,
    Category,
    Version,
    Size,
    Folder,
    HandheldTitle,  // what the content manager lists on the handheld
    Announced,      // the size it announces
    Action,
    Grade,
    Detail,
    Count
};

// An item that sorts by a number it keeps (sizes, the batch's order), not
// by its text.
class NumberItem : public QTableWidgetItem {
public:
    NumberItem(const QString& text, qulonglong number) : QTableWidgetItem(text) {
        setData(Qt::UserRole, number);
    }
    bool operator<(const QTableWidgetItem& other) const override {
        // Compared as text, "10.0 MB" would sort before "9.0 MB". An item without a number would
        // count as 0, so a column sorted this way needs a NumberItem in every row.
        return data(Qt::UserRole).toULongLong() < other.data(Qt::UserRole).toULongLong();
    }
};

QString sizeText(std::uint64_t bytes) { return qs(kestrow::sizeText(bytes)); }

QString detailOf(const PlannedPackage& p) {
    QStringList parts;
    if (!p.detail.empty()) parts << qs(p.step.empty() ? p.detail : p.step + "：" + p.detail);
    if (!p.movedTo.empty()) parts << qs("转换后移到 " + platform::displayPath(p.movedTo));
    for (const auto& f : p.findings) parts << qs(install::shownFinding(f));
    return parts.join(QStringLiteral("；"));
}

QColor colourOf(const PlannedPackage& p) {
    if (p.action == PlannedAction::Fail || p.action == PlannedAction::PassOver)
        return QColor(Qt::red);
    if (p.action == PlannedAction::Clash) return QColor(0xB3, 0x6B, 0x00);
    // A default QColor is invalid, which the caller tests to leave the item's usual text colour
    // alone.
    return {};
}

// The row of one package; order is its place in the batch.
void fillRow(QTableWidget* table, int row, const PlannedPackage& p, std::size_t order) {
    // The icon column keeps the batch's order: sorting by it goes back.
    auto* icon = new NumberItem(QString(), order);
    QPixmap pixmap;
    if (!p.icon0.empty() && pixmap.loadFromData(reinterpret_cast<const uchar*>(p.icon0.data()),
                                                static_cast<uint>(p.icon0.size())))
        icon->setIcon(QIcon(pixmap.scaled(64, 64, Qt::KeepAspectRatio, Qt::SmoothTransformation)));
    table->setItem(row, Icon, icon);
    const QString title = p.title.empty() ? qs(fs::fileName(p.path)) : qs(p.title);
    auto set = [&](int column, QTableWidgetItem* item) {
        item->setToolTip(qs(platform::displayPath(p.path)));
        if (const QColor c = colourOf(p); c.isValid()) item->setForeground(c);
        table->setItem(row, column, item);
    };
    set(File, new QTableWidgetItem(qs(fs::fileName(p.path))));
    set(Title, new QTableWidgetItem(title));
    set(TitleId, new QTableWidgetItem(qs(p.titleId)));
    set(Category, new QTableWidgetItem(qs(p.category)));
    set(Version, new QTableWidgetItem(qs(p.appVer)));
    set(Size, new NumberItem(sizeText(p.size), p.size));
    auto* folder = new QTableWidgetItem(p.folder.empty() ? QString() : qs(fs::fileName(p.folder)));
    set(Folder, folder);
    if (!p.folder.empty()) folder->setToolTip(qs(p.folder));
    const bool graded = p.action != PlannedAction::Fail && p.action != PlannedAction::PassOver;
    set(HandheldTitle, new QTableWidgetItem(graded ? qs(p.handheldTitle) : QString()));
    set(Announced,
        new NumberItem(graded ? sizeText(p.announced) : QString(), graded ? p.announced : 0));
    set(Action, new QTableWidgetItem(qs(actionWord(p.action))));
    // The grade sorts by how bad it is, in the health check's colours.
    auto* grade = new NumberItem(qs(checkedText(p)), static_cast<qulonglong>(gradeRank(p)));
    set(Grade, grade);
    const std::string word = graded ? gradeText(p) : std::string();
    if (word == install::gradeWord(install::Grade::Error))
        grade->setForeground(QColor(Qt::red));
    else if (word == install::gradeWord(install::Grade::Warning))
        grade->setForeground(QColor(0xB3, 0x6B, 0x00));
    auto* detail = new QTableWidgetItem(detailOf(p));
    set(Detail, detail);
    detail->setToolTip(qs(platform::displayPath(p.path)) + "\n" + detailOf(p));
}

}  // namespace

PreviewDialog::PreviewDialog(const BatchPlan& plan, QWidget* parent, bool canCheck)
    : QDialog(parent) {
    setObjectName("previewDialog");
    setWindowTitle(QStringLiteral("预览"));
    table_ = new QTableWidget(static_cast<int>(plan.packages.size()), Count, this);
    table_->setObjectName("previewTable");
    table_->setHorizontalHeaderLabels(
        {QStringLiteral("图标"), QStringLiteral("文件"), "TITLE", "TITLE_ID",
         QStringLiteral("类型"), QStringLiteral("版本"), QStringLiteral("大小"),
         QStringLiteral("文件夹"), QStringLiteral("掌机显示"), QStringLiteral("传输大小"),
         QStringLiteral("操作"), QStringLiteral("检查"), QStringLiteral("说明")});
    table_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    table_->setSelectionBehavior(QAbstractItemView::SelectRows);
    table_->setIconSize(QSize(32, 32));
    table_->verticalHeader()->setMinimumSectionSize(36);
    table_->verticalHeader()->hide();
    // 说明 wraps in the room the other columns leave it: no row runs off
    // to the side, each grows to its text.
    table_->setWordWrap(true);
    table_->setTextElideMode(Qt::ElideMiddle);
    for (std::size_t i = 0; i < plan.packages.size(); ++i) {
        const PlannedPackage& p = plan.packages[i];
        shown_.push_back(p.path);
        fillRow(table_, static_cast<int>(i), p, i);
    }
    table_->setSortingEnabled(true);
    table_->sortByColumn(Icon, Qt::AscendingOrder);
    table_->resizeColumnsToContents();
    for (int c = 0; c < Detail; ++c) natural_.push_back(table_->columnWidth(c));
    // The columns share the table's width: 说明 takes what the others leave
    // and wraps; when they would leave it too little, the widest of them
    // give way (their texts elided, whole in the tooltip).
    table_->horizontalHeader()->setSectionResizeMode(Detail, QHeaderView::Stretch);
    table_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    table_->viewport()->installEventFilter(this);

    auto* summary = new QLabel(qs(planSummary(plan)), this);
    summary->setObjectName("previewSummary");
    summary->setWordWrap(true);

    auto* buttons = new QDialogButtonBox(this);
    auto* start = buttons->addButton(QStringLiteral("开始转换"), QDialogButtonBox::AcceptRole);
    start->setObjectName("previewStartButton");
    start->setToolTip(QStringLiteral("按这张表转换：只转换表中的文件"));
    start->setEnabled(!plan.packages.empty());
    // The data of a package (its CRCs, what inflates) are not read here:
    // the health check reads them, on these very packages.
    bool unchecked = false;
    for (const auto& p : plan.packages) unchecked = unchecked || !checkedText(p).empty();
    if (unchecked && canCheck) {
        auto* check = buttons->addButton(QStringLiteral("先检查"), QDialogButtonBox::ActionRole);
        check->setObjectName("previewCheckButton");
        check->setToolTip(QStringLiteral("数据尚未校验：先用“检查vpk完整性”逐个检查表中的包"));
        connect(check, &QPushButton::clicked, this, [this] {
            checkFirst_ = true;
            reject();
        });
    }
    auto* close = buttons->addButton(QStringLiteral("关闭"), QDialogButtonBox::RejectRole);
    close->setObjectName("previewCloseButton");
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(table_, 1);
    layout->addWidget(summary);
    layout->addWidget(buttons);
    resize(1100, 520);
}

bool PreviewDialog::eventFilter(QObject* watched, QEvent* e) {
    if (watched == table_->viewport() && e->type() == QEvent::Resize) fitColumns();
    return QDialog::eventFilter(watched, e);
}

void PreviewDialog::fitColumns() {
    const int room = table_->viewport()->width();
    // A Latin letter's width: a CJK font's average character width is a
    // full-width character's (Windows' stand-ins for 宋体 report it so),
    // which would keep the columns twice as wide as they need.
    const int letter = fontMetrics().horizontalAdvance(QLatin1Char('x'));
    const int detailRoom = std::max(room / 4, letter * 12);
    const int budget = room - detailRoom;
    // Each column keeps a few characters (the icon its picture), however
    // small the room: on the smallest screens at scale 2 the headers elide
    // too.
    int few = letter * 4;
    int iconFloor = table_->iconSize().width() + 8;
    const int columns = static_cast<int>(natural_.size());
    // On the narrowest rooms (a large font at scale 2) even that is too
    // much: every column gives way alike, the icon's and 说明 too.
    if ((columns - 1) * few + iconFloor + few > room) {
        few = std::max(1, room / (columns + 1));
        iconFloor = few;
    }
    table_->horizontalHeader()->setMinimumSectionSize(few);
    std::vector<int> floor(natural_.size());
    for (std::size_t c = 0; c < natural_.size(); ++c)
        floor[c] = std::min(natural_[c], c == Icon ? iconFloor : few);
    // The largest cap under which the columns fit the budget.
    auto total = [&](int cap) {
        int sum = 0;
        for (std::size_t c = 0; c < natural_.size(); ++c)
            sum += std::max(floor[c], std::min(natural_[c], cap));
        return sum;
    };
    int cap = *std::max_element(natural_.begin(), natural_.end());
    if (total(cap) > budget) {
        int low = 0;
        while (low < cap) {
            const int mid = (low + cap + 1) / 2;
            if (total(mid) <= budget)
                low = mid;
            else
                cap = mid - 1;
        }
    }
    for (std::size_t c = 0; c < natural_.size(); ++c)
        table_->setColumnWidth(int(c), std::max(floor[c], std::min(natural_[c], cap)));
    table_->resizeRowsToContents();
}

// Opens within the screen's room, however large the scale: the table
// scrolls and wraps rather than the window running off the screen.
void PreviewDialog::showEvent(QShowEvent* e) {
    QDialog::showEvent(e);
    if (placed_) return;
    placed_ = true;
    ui::keepOnScreen(this);
    table_->resizeRowsToContents();
}

}  // namespace kestrow::convert
