#pragma once
// kestrow titles FOLDER: the title record tool on a folder given directly.
#include <string>
#include <vector>

#include "services/cli_args.h"

namespace kestrow::titles {

int runTitlesCommand(cli::Console& console, const std::vector<std::string>& args);
extern const char* const kTitlesUsage;

}  // namespace kestrow::titles
