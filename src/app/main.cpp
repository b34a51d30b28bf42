#include <string>
#include <vector>

#include "app/cli.h"
#include "app/ui/gui_main.h"
#include "platform/console.h"

int main(int argc, char** argv) {
    // The arguments in UTF-8 whatever the system's code page (Windows hands
    // argv over in it; its wide command line holds every name).
    std::vector<std::string> args = kestrow::platform::commandLineArguments(argc, argv);
    std::vector<char*> utf8Argv;
    for (auto& a : args) utf8Argv.push_back(a.data());
    utf8Argv.push_back(nullptr);
    return kestrow::app::main(static_cast<int>(args.size()), utf8Argv.data(),
                              &kestrow::app::runGui);
}
