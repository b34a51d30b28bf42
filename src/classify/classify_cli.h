#pragma once
// kestrow classify SOURCE CLASS_FOLDER [options]: one batch of the
// classification window without a window.
#include <string>
#include <vector>

#include "services/cli_args.h"

namespace kestrow::classify {

int runClassifyCommand(cli::Console& console, const std::vector<std::string>& args);
extern const char* const kClassifyUsage;

}  // namespace kestrow::classify
