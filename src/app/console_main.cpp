// kestrow.com, the program for Windows consoles. It runs the commands itself
// and leaves the windows to kestrow.exe beside it, which it starts for the
// main menu and waits for: without the windows it loads no Qt library, and
// each command starts in about half the time under Wine.
#include <iostream>
#include <string>
#include <vector>

#include "app/cli.h"
#include "platform/console.h"
#include "platform/path_rules.h"
#include "platform/program_folder.h"
#include "platform/win32_process.h"
#include "search/search_cli.h"

namespace {

int runWindowedProgram(int, char**, const std::string&) {
    const std::string program = kestrow::platform::executableFolder() + "/kestrow.exe";
    const int code = kestrow::platform::runAndWaitWithThisProcess(
        program, kestrow::platform::commandLineArguments(0, nullptr));
    if (code >= 0) return code;
    std::cerr << "kestrow: 无法启动窗口程序 " << kestrow::platform::displayPath(program) << '\n';
    return 1;
}

}  // namespace

int main(int argc, char** argv) {
    // The arguments in UTF-8 whatever the system's code page (Windows hands
    // argv over in it; its wide command line holds every name). The table's
    // download is the console platform's (WinHTTP), as in kestrow.exe.
    return kestrow::app::main(kestrow::platform::commandLineArguments(argc, argv),
                              {&runWindowedProgram, &kestrow::search::runUpdateTableCommand});
}
