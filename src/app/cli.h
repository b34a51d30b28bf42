#pragma once
#include <string>
#include <vector>

namespace kestrow::cli {
struct Console;
}

namespace kestrow::app {

// Starts the windowed program with the program folder to use.
using GuiEntry = int (*)(int argc, char** argv, const std::string& programFolder);
// Runs one command on the console with the arguments after its name.
using Command = int (*)(cli::Console&, const std::vector<std::string>& args);

// What the program brings from above the command line: the windows, and the
// game table's download (on Linux made with Qt Network, which the command
// line alone does not load).
struct WindowedParts {
    GuiEntry runGui;
    Command updateTable;
};

// The program: with a command word the command line, else the windows.
// args as platform::commandLineArguments gives them (UTF-8 whatever the
// system's code page), the program's own path first.
int main(std::vector<std::string> args, const WindowedParts& windowed);

}  // namespace kestrow::app
