#include "app/cli.h"

#include <iostream>
#include <string>
#include <vector>

#include "check/check_cli.h"
#include "check/verify_cli.h"
#include "classify/classify_cli.h"
#include "convert/content_manager_cli.h"
#include "convert/convert_cli.h"
#include "platform/console_platform.h"
#include "platform/program_folder.h"
#include "platform/text_codec.h"
#include "scan/scan_cli.h"
#include "search/search_cli.h"
#include "services/cli_args.h"
#include "titles/titles_cli.h"
#include "version.h"

namespace kestrow::app {

namespace {

using Command = int (*)(cli::Console&, const std::vector<std::string>&);

struct CommandEntry {
    const char* name;
    Command run;
    const char* const* usage;
    const char* summary;
    // The first argument is a SOURCE or FOLDER, which must name something.
    bool sourceFirst;
};

const CommandEntry kCommands[] = {
    {"convert", &convert::runConvertCommand, &convert::kConvertUsage,
     "extract VPKs (and ZIP/RAR archives) into PSP-save folders", true},
    {"content-manager", &convert::runContentManagerCommand, &convert::kContentManagerUsage,
     "print the content manager's PSP-save folder (exit 1: none found, and why)", false},
    {"classify", &classify::runClassifyCommand, &classify::kClassifyUsage,
     "sort VPKs into folders by CONTENT_ID and TITLE_ID", true},
    {"titles", &titles::runTitlesCommand, &titles::kTitlesUsage,
     "record TITLE_ID and TITLE of every param.sfo in FOLDER", true},
    {"scan", &scan::runScanCommand, &scan::kScanUsage,
     "scan EBOOT.BIN and SUPRX modules for dangerous function IDs", true},
    {"search", &search::runSearchCommand, &search::kSearchUsage, "search the game table for TEXT",
     false},
#ifdef _WIN32
    // No Qt Network on Windows: the console platform's downloader (WinHTTP).
    {"update-table", &search::runUpdateTableCommand, &search::kUpdateTableUsage,
#else
    {"update-table", &search::runUpdateTableCommandQt, &search::kUpdateTableUsage,
#endif
     "download the game table from the address in bin/Ver6.ini", false},
    {"check", &check::runCheckCommand, &check::kCheckUsage,
     "check packages for damage before converting them (exit 1: some have problems)", true},
    {"verify", &check::runVerifyCommand, &check::kVerifyUsage,
     "check a copy of converted games against a manifest (exit 1: some differ)", true},
};

void printUsage(std::ostream& os) {
    os << "usage: kestrow [--program-folder DIR]            open the main menu\n";
    for (const auto& c : kCommands) os << "       " << *c.usage << '\n';
    os << "       kestrow --help | --version\n";
}

void printHelp(std::ostream& os) {
    printUsage(os);
    os << "\nCommands:\n";
    for (const auto& c : kCommands) {
        std::string name = c.name;
        name.resize(17, ' ');
        os << "  " << name << c.summary << '\n';
    }
    os << "\nOptions:\n"
          "  --program-folder DIR  use DIR as the program folder instead of the\n"
          "                        executable's own\n"
          "  -h, --help            print this help (after a command: its usage) and exit\n"
          "  --version             print the version and exit\n"
          "\nExit status: 0 done, 1 the command could not run (its SOURCE or FOLDER\n"
          "names nothing, table not updated, not enough space for convert) or check\n"
          "found a package with a problem or passed one over, or verify found a file\n"
          "missing, changed or not in the manifest, 2 usage error, 130\n"
          "stopped by Ctrl+C.\n"
          "The manual page kestrow(1) describes the commands and their options.\n";
}

// True when args asks for help before a "--" that ends the options.
bool asksForHelp(const std::vector<std::string>& args) {
    for (const auto& a : args) {
        if (a == "--") return false;
        if (a == "--help" || a == "-h") return true;
    }
    return false;
}

}  // namespace

int main(int argc, char** argv, GuiEntry runGui) {
    platform::initLocale();
    std::vector<std::string> args(argv + 1, argv + argc);
    std::string programFolder = platform::executableFolder();

    std::size_t i = 0;
    for (; i < args.size(); ++i) {
        // What is printed from here on goes to the console (the windowed
        // Windows program takes its parent's, if it has one).
        if (args[i] != "--program-folder") platform::openConsoleOutput();
        if (args[i] == "--program-folder") {
            if (i + 1 >= args.size()) {
                platform::openConsoleOutput();
                std::cerr << "kestrow: --program-folder needs a folder\n";
                printUsage(std::cerr);
                return cli::kUsageExit;
            }
            programFolder = args[++i];
        } else if (args[i] == "--help" || args[i] == "-h") {
            printHelp(std::cout);
            return 0;
        } else if (args[i] == "--version") {
            std::cout << "kestrow " << kVersion << '\n';
            return 0;
        } else {
            break;
        }
    }
    if (i == args.size()) return runGui(argc, argv, programFolder);

    const std::string& name = args[i];
    for (const auto& c : kCommands) {
        if (name != c.name) continue;
        std::vector<std::string> rest(args.begin() + static_cast<long>(i) + 1, args.end());
        if (asksForHelp(rest)) {
            std::cout << "usage: " << *c.usage << '\n';
            return 0;
        }
        platform::ConsolePlatform services(std::cout, std::cin, platform::stdinIsTerminal());
        cli::Console console{
            programFolder, services.platform(),          std::cout,
            std::cerr,     platform::stdoutIsTerminal(), &services.pump().onInterrupt};
        console.sourceFirst = c.sourceFirst;
        platform::installInterruptHandler();
        const int code = c.run(console, rest);
        return console.cannotRun ? cli::kCannotRunExit : code;
    }
    std::cerr << "kestrow: unknown command or option " << name << '\n';
    printUsage(std::cerr);
    return cli::kUsageExit;
}

}  // namespace kestrow::app
