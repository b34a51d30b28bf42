/*
 * Shows the scan in a window that stays usable because the scan runs on another thread.
 * scanClicked() hands pickAndScan() to batch_, and Scanner reaches the widgets through WindowView:
 * what it must read comes back through call(), what it merely shows goes out through post(). The
 * button and list handlers run on the window's thread and use the same Scanner, whose list is then
 * the window's own. The destructor ends the scan before the objects it works on are destroyed.
 */
#include "scan/ui/scanner_window.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QLocale>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "platform/qt/qt_platform.h"
#include "services/throughput.h"
#include "ui/batch_thread.h"
#include "ui/widgets.h"

namespace kestrow::scan {

using platform::qs;
using platform::us;

// List1 as the scan's entry list: one check box per entry. The text shown
// for a clicked entry (Text2) goes when the entries go: a new scan does not
// show an entry of the last one.
class ScannerWindow::ListModel : public EntryList {
public:
    ListModel(QListWidget* w, QPlainTextEdit* clickText) : w_(w), clickText_(clickText) {}
    // A row may have gone meanwhile (the delete buttons work during a scan,
    // whose list tidying reads the rows one by one): it reads as empty.
    int count() const override { return w_->count(); }
    std::string text(int row) const override {
        const QListWidgetItem* item = w_->item(row);
        return item ? us(item->text()) : std::string();
    }
    bool isChecked(int row) const override {
        const QListWidgetItem* item = w_->item(row);
        return item && item->checkState() == Qt::Checked;
    }
    void add(const std::string& text) override {
        // Constructing the item with w_ appends it to the list, which then owns it.
        auto* item = new QListWidgetItem(qs(text), w_);
        item->setFlags(item->flags() | Qt::ItemIsUserCheckable);
        // Without a check state Qt draws no check box, even with the checkable flag set.
        item->setCheckState(Qt::Unchecked);
    }
    // takeItem() hands ownership to the caller, so the item has to be deleted here.
    void remove(int row) override { delete w_->takeItem(row); }  // none when gone
    void clear() override {
        w_->clear();
        clickText_->clear();
    }

private:
    QListWidget* w_;
    QPlainTextEdit* clickText_;
};

namespace {

// The entry list as the scan's thread reaches it: each reading and change
// is made on the window's thread.
class WindowList : public EntryList {
public:
    WindowList(ui::BatchThread& thread, EntryList& list) : t_(thread), l_(list) {}
    // Count and text are separate trips to the window's thread, so rows can go between them.
    // tidyList() on three entries makes seven trips before it removes anything: four counts and
    // three texts.
    int count() const override {
        return t_.call([this] { return l_.count(); });
    }
    std::string text(int row) const override {
        return t_.call([this, row] { return l_.text(row); });
    }
    bool isChecked(int row) const override {
        return t_.call([this, row] { return l_.isChecked(row); });
    }
    void add(const std::string& text) override {
        // Capturing text by reference relies on call() not returning before the lambda has run;
        // the posted lambdas in WindowView hold copies instead.
        t_.call([this, &text] { l_.add(text); });
    }
    void remove(int row) override {
        t_.call([this, row] { l_.remove(row); });
    }
    void clear() override {
        t_.call([this] { l_.clear(); });
    }

private:
    ui::BatchThread& t_;
    EntryList& l_;
};

// The window as the scan's thread reaches it: Check7 and the list are read
// on the window's thread when the scan asks, what it shows is posted.
class WindowView : public ScannerView {
public:
    WindowView(ui::BatchThread& thread, ScannerView& window)
        : t_(thread), w_(window), list_(thread, window.list()) {}
    // Clicks and the delete buttons come in on the window's thread and get the ListModel itself;
    // the scan gets list_, which crosses threads for each operation. Both lead to the same
    // entries.
    EntryList& list() override { return t_.onWindowThread() ? w_.list() : list_; }
    bool autoDelete() override {
        return t_.call([this] { return w_.autoDelete(); });
    }
    void setFolder(const std::string& text) override {
        // The lambda keeps its own copy of text, since the caller's string may be gone by the time
        // it runs.
        t_.post([this, text] { w_.setFolder(text); });
    }
    void setStatus(const std::string& text) override {
        t_.post([this, text] { w_.setStatus(text); });
    }
    void setCurrentFile(const std::string& text) override {
        t_.post([this, text] { w_.setCurrentFile(text); });
    }
    void setScannedCount(const std::string& text) override {
        t_.post([this, text] { w_.setScannedCount(text); });
    }
    void hitFound(const std::string& modulePath, const std::string& label) override {
        t_.post([this, modulePath, label] { w_.hitFound(modulePath, label); });
    }
    void setScanned(int modules, std::uint64_t bytes) override {
        t_.post([this, modules, bytes] { w_.setScanned(modules, bytes); });
    }
    void setRunning(bool running) override {
        t_.post([this, running] { w_.setRunning(running); });
    }

private:
    ui::BatchThread& t_;
    ScannerView& w_;
    WindowList list_;
};

}  // namespace

ScannerWindow::ScannerWindow(ui::AppContext& ctx, QWidget* parent)
    : QWidget(parent), ctx_(ctx), services_(ctx.platform, this) {
    setObjectName("Form8");
    setWindowTitle(QStringLiteral("检查病毒eboot.bin和SUPRX功能"));
    batch_ = new ui::BatchThread(services_.platform, this);

    auto label = [this](const char* name, const QString& text) {
        return ui::namedLabel(this, name, text);
    };
    auto button = [this](const char* name, const QString& text) {
        return ui::namedButton(this, name, text);
    };

    folderBox_ = new QLineEdit(this);
    folderBox_->setObjectName("Text1");
    folderBox_->setAccessibleName(QStringLiteral("检查的目录"));
    scanButton_ = button("Command1", QStringLiteral("检查病毒eboot.bin和SUPRX"));
    autoDeleteCheck_ = new QCheckBox(QStringLiteral("后台自动删除"), this);
    autoDeleteCheck_->setObjectName("Check7");
    folderBox_->setToolTip(QStringLiteral("检查的目录；选择目录时从这里开始"));
    scanButton_->setToolTip(QStringLiteral("检查目录里的eboot.bin和SUPRX是否为恶意程序"));
    autoDeleteCheck_->setToolTip(QStringLiteral("发现恶意的eboot.bin或SUPRX时直接删除，不列出"));
    // The two delete buttons are locals because nothing after the constructor changes them; they
    // stay enabled during a scan.
    auto* deleteTickedButton = button("Command2", QStringLiteral("删除选中项"));
    auto* deleteAllButton = button("Command3", QStringLiteral("删除所有项"));

    countBox_ = ui::statusBox(this, "Text5", QStringLiteral("扫描数量"));
    statusBox_ = ui::statusBox(this, "Text3", QStringLiteral("状态"));

    currentFileBox_ = new QPlainTextEdit(this);
    currentFileBox_->setObjectName("Text4");
    currentFileBox_->setAccessibleName(QStringLiteral("扫描中文件"));
    currentFileBox_->setFrameShape(QFrame::NoFrame);
    currentFileBox_->setReadOnly(true);
    // A long path stays on one line and is reached with the horizontal bar. The bar is permanent,
    // so the visible area keeps its height as paths of different lengths pass.
    currentFileBox_->setLineWrapMode(QPlainTextEdit::NoWrap);
    currentFileBox_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    currentFileBox_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    currentFileBox_->setFixedHeight(56);

    entryList_ = new QListWidget(this);
    entryList_->setObjectName("List1");
    // Rows must stay in the order of adding: Scanner addresses entries by row number, and sorting
    // could move a row between two of its calls.
    entryList_->setSortingEnabled(false);
    patternsBox_ = new QPlainTextEdit(this);
    patternsBox_->setObjectName("Text2");
    patternsBox_->setAccessibleName(QStringLiteral("包含的nid"));
    patternsBox_->setLineWrapMode(QPlainTextEdit::NoWrap);
    patternsBox_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    patternsBox_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    // The order matters: WindowView's constructor calls list(), which dereferences model_, and
    // Scanner keeps a reference to *batchView_. Scanner gets the platform from batch_ because its
    // dialogs are opened from pickAndScan(), which runs there.
    model_ = std::make_unique<ListModel>(entryList_, patternsBox_);
    batchView_ = std::make_unique<WindowView>(*batch_, *this);
    scanner_ = std::make_unique<Scanner>(batch_->platform(), *batchView_);

    stopButton_ = button("CommandStop", QStringLiteral("停止"));
    stopButton_->setEnabled(false);
    stopButton_->setToolTip(QStringLiteral("停止本次检查，已找到的项保留在列表中"));
    scanned_ = new QLabel(this);
    scanned_->setObjectName("scannedLabel");
    auto* row1 = new QHBoxLayout;
    row1->addWidget(folderBox_, 1);
    row1->addWidget(scanButton_);
    row1->addWidget(stopButton_);
    auto* row2 = new QHBoxLayout;
    row2->addWidget(autoDeleteCheck_);
    row2->addStretch(1);
    row2->addWidget(deleteTickedButton);
    row2->addWidget(deleteAllButton);
    auto* row3 = new QHBoxLayout;
    row3->addWidget(label("Label3", QStringLiteral("扫描数量  ：")));
    row3->addWidget(countBox_, 1);
    row3->addWidget(statusBox_, 1);
    row3->addWidget(scanned_);
    auto* row4 = new QHBoxLayout;
    row4->addWidget(label("Label1", QStringLiteral("扫描中文件：")), 0, Qt::AlignTop);
    row4->addWidget(currentFileBox_, 1);

    auto* top = new QVBoxLayout(this);
    top->addLayout(row1);
    top->addLayout(row2);
    top->addLayout(row3);
    top->addLayout(row4);
    // The height left by the rows above is shared 3 to 2: of 300 pixels the list gets about 180
    // and the patterns box 120.
    top->addWidget(entryList_, 3);
    top->addWidget(patternsBox_, 2);

    ui::escapeStops(this, stopButton_);
    ui::chainTabs({folderBox_, scanButton_, stopButton_, autoDeleteCheck_, deleteTickedButton,
                   deleteAllButton, entryList_, patternsBox_});

    connect(scanButton_, &QPushButton::clicked, this, &ScannerWindow::scanClicked);
    // Called directly rather than through batch_, which is busy with the scan itself. stop() just
    // sets an atomic flag, so it can be called from this thread.
    connect(stopButton_, &QPushButton::clicked, this, [this] { scanner_->stop(); });
    connect(deleteTickedButton, &QPushButton::clicked, this, [this] { scanner_->deleteTicked(); });
    connect(deleteAllButton, &QPushButton::clicked, this, [this] { scanner_->deleteAll(); });
    // Clicking the entry that is already current changes nothing and sends no currentItemChanged;
    // this connection still refreshes Text2 then, for instance when the scan has added hit lines
    // for it.
    connect(entryList_, &QListWidget::itemClicked, this, &ScannerWindow::entryClicked);
    // Arrow keys move the current entry too; Text2 follows it.
    connect(entryList_, &QListWidget::currentItemChanged, this, [this](QListWidgetItem* item) {
        if (item) entryClicked(item);
    });

    ui::scrollWhenTooSmall(this);
    resize(640, 520);
}

// The scan ends before the logic it runs goes.
ScannerWindow::~ScannerWindow() {
    // This must come first: members are destroyed in reverse order, model_ before scanner_ and
    // batchView_, so a scan still running would write to a list that is gone.
    batch_->finish([this] { scanner_->stop(); });
}

EntryList& ScannerWindow::list() { return *model_; }
bool ScannerWindow::autoDelete() { return autoDeleteCheck_->isChecked(); }
// The picked folder lands in Text1, where scanClicked() reads it as the starting point of the next
// folder dialog.
void ScannerWindow::setFolder(const std::string& text) { folderBox_->setText(qs(text)); }
void ScannerWindow::setStatus(const std::string& text) { statusBox_->setText(qs(text)); }
void ScannerWindow::setCurrentFile(const std::string& text) {
    currentFileBox_->setPlainText(qs(text));
}
void ScannerWindow::setScannedCount(const std::string& text) { countBox_->setText(qs(text)); }

void ScannerWindow::setScanned(int modules, std::uint64_t bytes) {
    // Scanner reports 0 and 0 when a scan begins, which empties the label. Both must be zero: one
    // module of 0 bytes still shows as a count of 1.
    scanned_->setText(
        modules == 0 && bytes == 0
            ? QString()
            : QStringLiteral("已扫描 %1 个模块，%2").arg(modules).arg(qs(kestrow::sizeText(bytes))));
}

void ScannerWindow::scanClicked() {
    // The window stays live during a scan (its delete buttons, the list and
    // Check7 keep working); a second scan would reset the list under the
    // running one, so the scan button is off until the scan ends.
    const std::string start = us(folderBox_->text());
    // The folder text was read above, on the window's thread, and is captured by value because the
    // lambda runs on the batch thread and must not touch the widget.
    batch_->start([this, start] { scanner_->pickAndScan(start); });
}

void ScannerWindow::setRunning(bool running) { ui::showRunning(scanButton_, stopButton_, running); }

// Setting a new current item sends currentItemChanged, which enters this method again with the
// same item. It is current by then, so the inner call sends no further signal and the nesting
// stops at one level.
void ScannerWindow::entryClicked(QListWidgetItem* item) {
    // A click anywhere on an entry, its check box included, makes it current.
    entryList_->setCurrentItem(item);
    QString text = qs(scanner_->clicked(entryList_->currentRow()));
    // Scanner ends lines with CR LF, while the text box works with LF alone.
    text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    patternsBox_->setPlainText(text);
}

void ScannerWindow::closeEvent(QCloseEvent* e) {
    // Nothing here stops the scan; that is left to the destructor.
    ui::askToEndProgram(services_.platform, e, "确定要退出本工具并停止搜索吗？");
}

}  // namespace kestrow::scan
