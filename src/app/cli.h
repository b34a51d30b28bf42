#pragma once
#include <string>

namespace kestrow::app {

// Starts the windowed program with the program folder to use.
using GuiEntry = int (*)(int argc, char** argv, const std::string& programFolder);

// The program: with a command word the command line, else runGui (the
// windows live above the command line and are handed in by the caller).
int main(int argc, char** argv, GuiEntry runGui);

}  // namespace kestrow::app
