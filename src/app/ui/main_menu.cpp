#include "app/ui/main_menu.h"

#include <QFont>
#include <QMenuBar>
#include <QPushButton>
#include <QVBoxLayout>

#include "check/ui/check_window.h"
#include "ui/widgets.h"

namespace kestrow::app {

MainMenu::MainMenu(ui::AppContext& ctx, QWidget* parent) : QMainWindow(parent), ctx_(ctx) {
    // The preview's 先检查 opens the health check on its packages.
    ctx_.checkPackages = [this](const std::vector<std::string>& packages,
                                const std::string& saveRoot) {
        if (auto* w = qobject_cast<check::CheckWindow*>(showTool("checkWindow")))
            w->checkPackages(packages, saveRoot);
    };
    setObjectName("Form4");
    setWindowTitle(QStringLiteral("Kestrow2.8"));
    QFont bold(QStringLiteral("宋体"), 9, QFont::Bold);
    QFont regular(QStringLiteral("宋体"), 9, QFont::Normal);
    setFont(bold);

    auto* skinEntry = menuBar()->addAction(QStringLiteral("皮肤设置(&p)"));
    skinEntry->setObjectName("pifu0");
    auto* aboutEntry = menuBar()->addAction(QStringLiteral("关于(&g)"));
    aboutEntry->setObjectName("frmAbout");
    connect(skinEntry, &QAction::triggered, this, [this] { showTool("pifu"); });
    connect(aboutEntry, &QAction::triggered, this, [this] { showTool("guanyu"); });
    auto* checkEntry = menuBar()->addAction(QStringLiteral("检查vpk完整性(&j)"));
    checkEntry->setObjectName("checkEntry");
    connect(checkEntry, &QAction::triggered, this, [this] { showTool("checkWindow"); });

    struct Entry {
        const char* button;
        const char* caption;
        const char* window;
    };
    static const Entry entries[] = {
        {"Command1", "批量vpk转psp存档功能", "Form1"},
        {"Command3", "批量vpk分类", "Form5"},
        {"Command2", "TITLE_ID和TITLE记录功能", "Form3"},
        {"Command4", "搜索游戏ID、下载地址功能", "Form6"},
        {"Command5", "检查病毒eboot.bin和SUPRX", "Form8"},
    };
    auto* central = new QWidget(this);
    auto* layout = new QVBoxLayout(central);
    for (const auto& e : entries) {
        auto* b = new QPushButton(QString::fromUtf8(e.caption), central);
        b->setObjectName(e.button);
        b->setMinimumHeight(36);
        // The window's bold font stays on the last button only.
        // A skin's style sheet sets the buttons' font: the bold one says so
        // in its own sheet, which wins over the skin's.
        if (QLatin1String(e.button) != QLatin1String("Command5"))
            b->setFont(regular);
        else
            b->setStyleSheet(QStringLiteral("font-weight: bold;"));
        QString window = QString::fromLatin1(e.window);
        connect(b, &QPushButton::clicked, this, [this, window] { showTool(window); });
        layout->addWidget(b);
    }
    setCentralWidget(central);
    resize(300, 260);
}

MainMenu::~MainMenu() {
    ctx_.checkPackages = {};
    for (auto& [name, window] : windows_) delete window.data();
}

QWidget* MainMenu::toolWindow(const QString& name) const {
    // Uses find rather than the index operator, so that asking for a window adds no entry; an
    // unknown name and a destroyed window both give null.
    auto it = windows_.find(name);
    return it == windows_.end() ? nullptr : it->second.data();
}

QWidget* MainMenu::showTool(const QString& name) {
    QPointer<QWidget>& w = windows_[name];
    if (!w) {
        w = createToolWindow(name, ctx_);
        if (!w) return nullptr;
        w->setAttribute(Qt::WA_QuitOnClose, true);
    }
    w->show();
    ui::keepOnScreen(w);
    // The skin window stays on top: beside the menu, not over its menu bar
    // (a second click on 皮肤设置 stays possible).
    if (name == QLatin1String("pifu")) ui::placeBeside(w, this);
    w->raise();
    w->activateWindow();
    return w;
}

}  // namespace kestrow::app
