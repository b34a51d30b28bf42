/*
 * Turns the command line into one run: leading options are read first, then either the windows
 * open or one entry of a command table runs, and the result becomes the exit code. The table feeds
 * the dispatch, the usage text and the help list alike, so a command added there shows up in all
 * three. main builds a C argv from its strings and hands it to run, which sets the locale before
 * it reads or prints anything. A command's services and its Console are made only once its name is
 * matched and no help was asked for.
 */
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

struct CommandEntry {
    const char* name;
    // Null where the windowed part supplies the function; run then calls windowed.updateTable, so
    // a second null entry would start the table update too.
    Command run;
    // The address of the command's own usage string pointer, hence the *c.usage where it is
    // printed.
    const char* const* usage;
    const char* summary;
    const char* summaryZh;  // the same, in Chinese
    // The first argument is a SOURCE or FOLDER, which must name something.
    bool sourceFirst;
};

const CommandEntry kCommands[] = {
    {"convert", &convert::runConvertCommand, &convert::kConvertUsage,
     "extract VPKs (and ZIP/RAR archives) into PSP-save folders",
     "把vpk（和zip/rar压缩包）解压成psp存档文件夹", true},
    {"content-manager", &convert::runContentManagerCommand, &convert::kContentManagerUsage,
     "print the content manager's PSP-save folder (exit 1: none found, and why)",
     "显示内容管理助手的psp存档目录（退出码1：找不到，并说明原因）", false},
    {"classify", &classify::runClassifyCommand, &classify::kClassifyUsage,
     "sort VPKs into folders by CONTENT_ID and TITLE_ID", "按CONTENT_ID和TITLE_ID把vpk分类到文件夹",
     true},
    {"titles", &titles::runTitlesCommand, &titles::kTitlesUsage,
     "record TITLE_ID and TITLE of every param.sfo in FOLDER",
     "记录FOLDER中每个param.sfo的TITLE_ID和TITLE", true},
    {"scan", &scan::runScanCommand, &scan::kScanUsage,
     "scan EBOOT.BIN and SUPRX modules for dangerous function IDs",
     "检查EBOOT.BIN和SUPRX模块中的危险函数ID", true},
    {"search", &search::runSearchCommand, &search::kSearchUsage, "search the game table for TEXT",
     "在游戏表中搜索TEXT", false},
    // The program's own (WindowedParts::updateTable): Qt's downloader on
    // Linux, the console platform's (WinHTTP) on Windows.
    {"update-table", nullptr, &search::kUpdateTableUsage,
     "download the game table from the address in bin/Ver6.ini", "从bin/Ver6.ini中的地址下载游戏表",
     false},
    {"check", &check::runCheckCommand, &check::kCheckUsage,
     "check packages for damage before converting them (exit 1: some have problems)",
     "转换前检查包是否损坏（退出码1：有包有问题）", true},
    {"verify", &check::runVerifyCommand, &check::kVerifyUsage,
     "check a copy of converted games against a manifest (exit 1: some differ)",
     "按清单校验转换后游戏的副本（退出码1：有文件不一致）", true},
};

// The usage lines are the commands' own syntax, alike in both languages.
void printUsage(std::ostream& os, bool chinese = false) {
    os << (chinese ? "用法：" : "usage: ") << "kestrow [--program-folder DIR]            "
       << (chinese ? "打开主菜单" : "open the main menu") << '\n';
    // As wide as the heading, so the lines below start in its column: "usage: " takes 7 columns,
    // the three full-width characters of the Chinese one 6.
    const char* indent = chinese ? "      " : "       ";
    for (const auto& c : kCommands) os << indent << *c.usage << '\n';
    os << indent << "kestrow --help | --version\n";
}

void printHelp(std::ostream& os, bool chinese) {
    printUsage(os, chinese);
    os << (chinese ? "\n命令：\n" : "\nCommands:\n");
    for (const auto& c : kCommands) {
        std::string name = c.name;
        // Pads the name to a fixed column. The longest, content-manager, has 15 characters and
        // keeps two spaces; a name of 17 or more would touch its summary or be cut.
        name.resize(17, ' ');
        os << "  " << name << (chinese ? c.summaryZh : c.summary) << '\n';
    }
    if (chinese) {
        os << "\n选项：\n"
              "  --program-folder DIR  用DIR作程序文件夹，而不是程序所在的文件夹\n"
              "  -h, --help            显示本帮助（在命令之后：该命令的用法）后退出\n"
              "  --version             显示版本后退出\n"
              "\n退出码：0 完成；1 命令无法执行（SOURCE或FOLDER不存在、游戏表未更新、\n"
              "convert的空间不足），或check发现有问题或被跳过的包，或verify发现缺少、\n"
              "不一致或不在清单中的文件；2 用法错误；130 被Ctrl+C停止。\n"
              "手册页 kestrow(1) 详细介绍各命令及其选项。\n";
        return;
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

// A command's usage line, after "usage: " (Chinese for a Chinese user).
int printCommandUsage(const CommandEntry& c) {
    std::cout << (platform::chineseUser() ? "用法：" : "usage: ") << *c.usage << '\n';
    return 0;
}

// True when args asks for help before a "--" that ends the options.
bool asksForHelp(const std::vector<std::string>& args) {
    // The first match decides: "--help --" asks for help, "-- --help" does not, so a file with
    // such a name can still be passed.
    for (const auto& a : args) {
        if (a == "--") return false;
        if (a == "--help" || a == "-h") return true;
    }
    return false;
}

int run(int argc, char** argv, const WindowedParts& windowed) {
    platform::initLocale();
    // Drops the program's name, so argv must hold at least that one element.
    std::vector<std::string> args(argv + 1, argv + argc);
    std::string programFolder = platform::executableFolder();

    std::size_t i = 0;
    // Reads only the options before the command and leaves i at the command's name. For
    // "--program-folder D scan X", i stops at 2 and the command gets just X.
    for (; i < args.size(); ++i) {
        // What is printed from here on goes to the console (the windowed
        // Windows program takes its parent's, if it has one).
        if (args[i] != "--program-folder") platform::openConsoleOutput();
        if (args[i] == "--program-folder") {
            if (i + 1 >= args.size()) {
                // The call at the top of the loop was passed over for this option, so the console
                // has to be opened here before the error is printed.
                platform::openConsoleOutput();
                std::cerr << "kestrow: --program-folder needs a folder\n";
                printUsage(std::cerr);
                return cli::kUsageExit;
            }
            // Steps over the folder too, so that it is not taken for the command. When the option
            // is repeated, the last folder counts.
            programFolder = args[++i];
        } else if (args[i] == "--help" || args[i] == "-h") {
            // In Chinese for a Chinese user, as the windows speak.
            printHelp(std::cout, platform::chineseUser());
            return 0;
        } else if (args[i] == "--version") {
            std::cout << "kestrow " << kVersion << '\n';
            return 0;
        } else {
            break;
        }
    }
    // No command was given, only --program-folder or nothing at all. The windows get the full argv
    // as well as the folder already worked out from it.
    if (i == args.size()) return windowed.runGui(argc, argv, programFolder);

    const std::string& name = args[i];
    for (const auto& c : kCommands) {
        if (name != c.name) continue;
        std::vector<std::string> rest(args.begin() + static_cast<long>(i) + 1, args.end());
        // Checked before the services are made and the interrupt handler is installed, so asking
        // for help never starts the command, whatever else is in its arguments.
        if (asksForHelp(rest)) return printCommandUsage(c);
        platform::ConsolePlatform services(std::cout, std::cin, platform::stdinIsTerminal());
        // Keeps a pointer into services, which is therefore declared first and outlives it.
        cli::Console console{
            programFolder, services.platform(),          std::cout,
            std::cerr,     platform::stdoutIsTerminal(), &services.pump().onInterrupt};
        console.sourceFirst = c.sourceFirst;
        platform::installInterruptHandler();
        const int code = (c.run ? c.run : windowed.updateTable)(console, rest);
        // cannotRun wins over whatever code the command returned.
        return console.cannotRun ? cli::kCannotRunExit : code;
    }
    // A mistyped leading option ends up here as well, since the loop stops at anything it does not
    // know.
    std::cerr << "kestrow: unknown command or option " << name << '\n';
    printUsage(std::cerr);
    return cli::kUsageExit;
}

}  // namespace

int main(std::vector<std::string> args, const WindowedParts& windowed) {
    // The windows take an argv of C strings that live as long as they do.
    std::vector<char*> argv;
    // The pointers lead into the strings of args, which is this function's own copy and must not
    // change until run returns.
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    // The count comes from args, so the closing null is not counted as an argument.
    return run(static_cast<int>(args.size()), argv.data(), windowed);
}

}  // namespace kestrow::app
