// The one place that knows every tool window of the main menu.
#include "app/ui/about_window.h"
#include "app/ui/main_menu.h"
#include "app/ui/skin_window.h"
#include "check/ui/check_window.h"
#include "classify/ui/classification_window.h"
#include "convert/ui/conversion_window.h"
#include "scan/ui/scanner_window.h"
#include "search/ui/search_window.h"
#include "titles/ui/title_window.h"

namespace kestrow::app {

// Makes a new window at each call and passes no parent, so the caller owns it; MainMenu keeps it
// and deletes it at its end. The names must match those in MainMenu's button table and menu
// entries. An unknown name gives null, which showTool passes on.
QWidget* createToolWindow(const QString& name, ui::AppContext& ctx) {
    if (name == "Form1") return new convert::ConversionWindow(ctx);
    if (name == "Form5") return new classify::ClassificationWindow(ctx);
    if (name == "Form3") return new titles::TitleWindow(ctx);
    if (name == "Form6") return new search::SearchWindow(ctx);
    if (name == "Form8") return new scan::ScannerWindow(ctx);
    if (name == "pifu") return new SkinWindow(ctx);
    if (name == "guanyu") return new AboutWindow(ctx);
    if (name == "checkWindow") return new check::CheckWindow(ctx);
    return nullptr;
}

}  // namespace kestrow::app
