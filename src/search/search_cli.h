#pragma once
// kestrow search [TEXT] and kestrow update-table: the search window's two
// buttons without a window; they print what the window shows in Text2.
#include <string>
#include <vector>

#include "services/cli_args.h"

namespace kestrow::search {

int runSearchCommand(cli::Console& console, const std::vector<std::string>& args);
extern const char* const kSearchUsage;

// Uses the console platform's downloader; fails when there is none.
int runUpdateTableCommand(cli::Console& console, const std::vector<std::string>& args);
// The same with Qt's downloader (it needs a Qt core application; made here
// when none exists). It uses Qt Network, so it lives in the gui library:
// search/qt/update_table_cli.cpp.
int runUpdateTableCommandQt(cli::Console& console, const std::vector<std::string>& args);
extern const char* const kUpdateTableUsage;

}  // namespace kestrow::search
