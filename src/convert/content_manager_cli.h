#pragma once
// kestrow content-manager: the content manager's PSP-save folders, as the
// conversion window's button finds them.
#include <string>
#include <vector>

#include "services/cli_args.h"

namespace kestrow::convert {

int runContentManagerCommand(cli::Console& console, const std::vector<std::string>& args);
extern const char* const kContentManagerUsage;

}  // namespace kestrow::convert
