// The one place that knows every tool window of the main menu.
#include <QLabel>
#include <QVBoxLayout>

#include "app/ui/form4.h"
#include "convert/ui/form1.h"
#include "classify/ui/form5.h"
#include "titles/ui/form3.h"
#include "scan/ui/form8.h"

namespace kestrow::app {

namespace {

// A window whose tool is not there yet: its name and caption only.
QWidget* placeholder(const char* name, const char* caption) {
    auto* w = new QWidget;
    w->setObjectName(name);
    w->setWindowTitle(QString::fromUtf8(caption));
    auto* l = new QVBoxLayout(w);
    l->addWidget(new QLabel(QString::fromUtf8(caption), w));
    w->resize(360, 200);
    return w;
}

}  // namespace

QWidget* createToolWindow(const QString& name, AppContext& ctx) {
    if (name == "Form1") return new convert::Form1(ctx);
    if (name == "Form5") return new classify::Form5(ctx);
    if (name == "Form3") return new titles::Form3(ctx);
    if (name == "Form6") return placeholder("Form6", "搜索");
    if (name == "Form8") return new scan::Form8(ctx);
    if (name == "pifu") return placeholder("pifu", "皮肤切换功能");
    if (name == "guanyu") return placeholder("guanyu", "关于 Kestrow");
    return nullptr;
}

}  // namespace kestrow::app
