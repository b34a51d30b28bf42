#include "convert/ui/preview_dialog.h"

#include <QColor>
#include <QDialogButtonBox>
#include <QHeaderView>
#include <QLabel>
#include <QPixmap>
#include <QPushButton>
#include <QTableWidget>
#include <QVBoxLayout>

#include "platform/path_rules.h"
#include "platform/qt/qt_platform.h"
#include "services/fs.h"

namespace kestrow::convert {

using platform::qs;

namespace {

enum Column {
    Icon,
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
        return data(Qt::UserRole).toULongLong() < other.data(Qt::UserRole).toULongLong();
    }
};

QString sizeText(std::uint64_t bytes) {
    if (bytes < (1u << 20)) return QString::number((bytes + 1023) / 1024) + " KB";
    return QString::number(static_cast<double>(bytes) / (1 << 20), 'f', 1) + " MB";
}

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
    return {};
}

// The row of the i-th package of the batch: its icon, its values, and what
// the batch will do with it.
void fillRow(QTableWidget* table, int row, std::size_t i, const PlannedPackage& p) {
    // The icon column keeps the batch's order: sorting by it goes back.
    auto* icon = new NumberItem(QString(), i);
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
    auto* grade = new QTableWidgetItem(graded ? qs(gradeText(p)) : QString());
    set(Grade, grade);
    // The grade in the health check's colours.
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

PreviewDialog::PreviewDialog(const BatchPlan& plan, QWidget* parent) : QDialog(parent) {
    setObjectName("previewDialog");
    setWindowTitle(QStringLiteral("预览"));
    table_ = new QTableWidget(static_cast<int>(plan.packages.size()), Count, this);
    table_->setObjectName("previewTable");
    table_->setHorizontalHeaderLabels(
        {QStringLiteral("图标"), "TITLE", "TITLE_ID", QStringLiteral("类型"),
         QStringLiteral("版本"), QStringLiteral("大小"), QStringLiteral("文件夹"),
         QStringLiteral("掌机显示"), QStringLiteral("传输大小"), QStringLiteral("操作"),
         QStringLiteral("检查"), QStringLiteral("说明")});
    table_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    table_->setSelectionBehavior(QAbstractItemView::SelectRows);
    table_->setIconSize(QSize(32, 32));
    table_->verticalHeader()->setDefaultSectionSize(36);
    table_->verticalHeader()->hide();
    for (std::size_t i = 0; i < plan.packages.size(); ++i) {
        const PlannedPackage& p = plan.packages[i];
        shown_.push_back(p.path);
        fillRow(table_, static_cast<int>(i), i, p);
    }
    table_->setSortingEnabled(true);
    table_->sortByColumn(Icon, Qt::AscendingOrder);
    table_->resizeColumnsToContents();
    table_->horizontalHeader()->setStretchLastSection(true);

    auto* summary = new QLabel(qs(planSummary(plan)), this);
    summary->setObjectName("previewSummary");
    summary->setWordWrap(true);

    auto* buttons = new QDialogButtonBox(this);
    auto* start = buttons->addButton(QStringLiteral("开始转换"), QDialogButtonBox::AcceptRole);
    start->setObjectName("previewStartButton");
    start->setToolTip(QStringLiteral("按这张表转换：只转换表中的文件"));
    start->setEnabled(!plan.packages.empty());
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

}  // namespace kestrow::convert
