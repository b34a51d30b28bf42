#include <string>
#include <vector>

#include "app/cli.h"
#include "app/ui/gui_main.h"
#include "platform/console.h"
#include "search/search_cli.h"

// The windowed program: the windows and every command. On Linux the program
// started for a command is command_line_main.cpp's, which hands the windows
// and the table download over to this one.
int main(int argc, char** argv) {
#ifdef _WIN32
    // No Qt Network on Windows: the console platform's downloader (WinHTTP).
    const kestrow::app::WindowedParts windowed{&kestrow::app::runGui,
                                               &kestrow::search::runUpdateTableCommand};
#else
    const kestrow::app::WindowedParts windowed{&kestrow::app::runGui,
                                               &kestrow::search::runUpdateTableCommandQt};
#endif
    // The arguments in UTF-8 whatever the system's code page (Windows hands
    // argv over in it; its wide command line holds every name).
    return kestrow::app::main(kestrow::platform::commandLineArguments(argc, argv), windowed);
}
