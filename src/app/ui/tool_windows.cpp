// The one place that knows every tool window of the main menu.
#include "app/ui/form4.h"
#include "convert/ui/form1.h"
#include "classify/ui/form5.h"
#include "titles/ui/form3.h"
#include "scan/ui/form8.h"
#include "search/ui/form6.h"
#include "app/ui/skin_window.h"
#include "app/ui/about_window.h"
#include "check/ui/check_window.h"

namespace kestrow::app {

QWidget* createToolWindow(const QString& name, AppContext& ctx) {
    if (name == "Form1") return new convert::Form1(ctx);
    if (name == "Form5") return new classify::Form5(ctx);
    if (name == "Form3") return new titles::Form3(ctx);
    if (name == "Form6") return new search::Form6(ctx);
    if (name == "Form8") return new scan::Form8(ctx);
    if (name == "pifu") return new SkinWindow(ctx);
    if (name == "guanyu") return new AboutWindow(ctx);
    if (name == "checkWindow") return new check::CheckWindow(ctx);
    return nullptr;
}

}  // namespace kestrow::app
