// kestrow update-table with Qt's downloader. Qt Network needs a core
// application for its event loop; the command line has none, so one is made
// for the length of the command.
#include <QCoreApplication>
#include <memory>

#include "platform/qt/qt_platform.h"
#include "search/search_cli.h"

namespace kestrow::search {

int runUpdateTableCommandQt(cli::Console& console, const std::vector<std::string>& args) {
    std::unique_ptr<QCoreApplication> app;
    if (!QCoreApplication::instance()) {
        static int argc = 1;
        static char name[] = "kestrow";
        static char* argv[] = {name, nullptr};
        app = std::make_unique<QCoreApplication>(argc, argv);
    }
    platform::QtDownloader downloader;
    platform::Platform p = console.platform;
    p.downloader = &downloader;
    cli::Console withDownloader{console.programFolder, p, console.out, console.err,
                                console.interactive};
    return runUpdateTableCommand(withDownloader, args);
}

}  // namespace kestrow::search
