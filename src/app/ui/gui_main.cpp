#include "app/ui/gui_main.h"

#include <QApplication>
#include <QFont>
#include <QIcon>
#include <QLibraryInfo>
#include <QLocale>
#include <QStyleFactory>
#include <QTranslator>

#include "app/startup.h"
#include "app/ui/about_window.h"
#include "app/ui/main_menu.h"
#include "archive/archive_job.h"
#include "platform/qt/qt_platform.h"
#include "platform/system_process.h"
#include "ui/app_context.h"

namespace kestrow::app {

int runGui(int argc, char** argv, const std::string& programFolder) {
    QApplication qapp(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Kestrow"));
    QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
    QApplication::setFont(QFont(QStringLiteral("宋体"), 9));
    QApplication::setWindowIcon(QIcon(iconImage()));

    // Standard buttons (确定, 取消, 是, 否) in Chinese like every other text:
    // Qt's translations beside the program (the Windows program folder),
    // else where Qt keeps them.
    QTranslator qtTranslator;
    for (const QString& folder :
         {QCoreApplication::applicationDirPath() + QStringLiteral("/translations"),
          QLibraryInfo::path(QLibraryInfo::TranslationsPath)}) {
        if (qtTranslator.load(QLocale(QLocale::Chinese, QLocale::China), QStringLiteral("qtbase"),
                              QStringLiteral("_"), folder)) {
            QApplication::installTranslator(&qtTranslator);
            break;
        }
    }

    platform::QtDialogs dialogs;
    platform::QtEventPump pump;
    platform::SystemProcessLauncher launcher;
    platform::SystemToolWindows toolWindows;
    platform::QtClipboard clipboard;
    platform::QtBrowser browser;
    platform::WindowDownloader downloader;
    platform::QtSystemInfo systemInfo;
    platform::QtFontRegistry fonts;
    platform::QtSkinEngine skin;
    // At the end a running in-process archive job stops between two blocks
    // and removes the file it was writing.
    platform::QtLifetime lifetime(&launcher, [] { archive::stopAllJobs(3000); });

    ui::AppContext ctx;
    ctx.programFolder = programFolder;
    ctx.platform = {&dialogs,    &pump,       &launcher, &toolWindows, &clipboard, &browser,
                    &downloader, &systemInfo, &fonts,    &skin,        &lifetime};

    // Before any tool could fail to save a setting or a record.
    if (auto problem = programFolderProblem(programFolder)) {
        dialogs.message(*problem, kFolderNotWritableTitle);
        return 1;
    }
    startUp(programFolder, fonts, skin);
    MainMenu menu(ctx);
    menu.show();
    return QApplication::exec();
}

}  // namespace kestrow::app
