#pragma once
// kestrow check SOURCE [--archives]: the health check of a folder of
// packages or of one package, one line per package and a summary.
#include <string>
#include <vector>

#include "services/cli_args.h"

namespace kestrow::check {

int runCheckCommand(cli::Console& console, const std::vector<std::string>& args);
extern const char* const kCheckUsage;

}  // namespace kestrow::check
