#pragma once

namespace kestrow::app {

// The program: the main menu, or with a command word the command line.
int main(int argc, char** argv);

}  // namespace kestrow::app
