#include "app/cli.h"

#include <iostream>
#include <string>
#include <vector>

#include "app/ui/gui_main.h"
#include "convert/convert_cli.h"
#include "classify/classify_cli.h"
#include "scan/scan_cli.h"
#include "titles/titles_cli.h"
#include "search/search_cli.h"
#include "platform/console_platform.h"
#include "platform/console_platform.h"
#include "platform/program_folder.h"
#include "platform/text_codec.h"
#include "services/cli_args.h"

namespace kestrow::app {

namespace {

using Command = int (*)(cli::Console&, const std::vector<std::string>&);

struct CommandEntry {
    const char* name;
    Command run;
    const char* const* usage;
};

const CommandEntry kCommands[] = {
    {"convert", &convert::runConvertCommand, &convert::kConvertUsage},
    {"scan", &scan::runScanCommand, &scan::kScanUsage},
    {"classify", &classify::runClassifyCommand, &classify::kClassifyUsage},
    {"titles", &titles::runTitlesCommand, &titles::kTitlesUsage},
    {"search", &search::runSearchCommand, &search::kSearchUsage},
    {"update-table", &search::runUpdateTableCommandQt, &search::kUpdateTableUsage},
};

void printUsage(std::ostream& os) {
    os << "usage: kestrow [--program-folder DIR]            open the main menu\n";
    for (const auto& c : kCommands) os << "       " << *c.usage << '\n';
}

}  // namespace

int main(int argc, char** argv) {
    platform::initLocale();
    std::vector<std::string> args(argv + 1, argv + argc);
    std::string programFolder = platform::executableFolder();

    std::size_t i = 0;
    for (; i < args.size(); ++i) {
        if (args[i] == "--program-folder") {
            if (i + 1 >= args.size()) {
                std::cerr << "kestrow: --program-folder needs a folder\n";
                printUsage(std::cerr);
                return cli::kUsageExit;
            }
            programFolder = args[++i];
        } else if (args[i] == "--help" || args[i] == "-h") {
            printUsage(std::cout);
            return 0;
        } else {
            break;
        }
    }
    if (i == args.size()) return runGui(argc, argv, programFolder);

    const std::string& name = args[i];
    for (const auto& c : kCommands) {
        if (name != c.name) continue;
        platform::ConsolePlatform services(std::cout, std::cin, platform::stdinIsTerminal());
        cli::Console console{programFolder, services.platform(), std::cout, std::cerr,
                             platform::stdoutIsTerminal(), &services.pump().onInterrupt};
        platform::installInterruptHandler();
        std::vector<std::string> rest(args.begin() + static_cast<long>(i) + 1, args.end());
        return c.run(console, rest);
    }
    std::cerr << "kestrow: unknown command or option " << name << '\n';
    printUsage(std::cerr);
    return cli::kUsageExit;
}

}  // namespace kestrow::app
