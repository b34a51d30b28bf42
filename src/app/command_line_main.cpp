// The program a user starts on Linux (kestrow): the command line without Qt,
// so that a command starts as fast as the system loads the few libraries it
// needs. The windows and the game table's download (Qt Network) live in the
// windowed program beside it, which this one becomes for them with the same
// arguments.
#include <iostream>
#include <string>
#include <vector>

#include "app/cli.h"
#include "platform/console.h"
#include "platform/process.h"
#include "platform/program_folder.h"

namespace {

// The windowed program's name, in the folder of this one.
constexpr const char* kWindowedProgram = "/kestrow-gui";

std::vector<std::string> givenArgs;

// Becomes the windowed program; returns only when it cannot start.
int handOver() {
    const std::string program = kestrow::platform::executableFolder() + kWindowedProgram;
    std::vector<std::string> argv = givenArgs;
    argv[0] = program;
    std::cout.flush();
    std::cerr.flush();
    const std::string why = kestrow::platform::replaceProcess(program, argv);
    std::cerr << "kestrow: 无法启动窗口程序 " << program << "：" << why << '\n';
    return 1;
}

int runWindows(int, char**, const std::string&) { return handOver(); }
int updateTable(kestrow::cli::Console&, const std::vector<std::string>&) { return handOver(); }

}  // namespace

int main(int argc, char** argv) {
    givenArgs = kestrow::platform::commandLineArguments(argc, argv);
    return kestrow::app::main(givenArgs, {&runWindows, &updateTable});
}
