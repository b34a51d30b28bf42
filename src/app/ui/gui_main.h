#pragma once
#include <string>

namespace kestrow::app {

// Starts the windowed program: start-up, then the main menu until the last
// window closes.
int runGui(int argc, char** argv, const std::string& programFolder);

}  // namespace kestrow::app
