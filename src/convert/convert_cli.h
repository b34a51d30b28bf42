#pragma once
// kestrow convert SOURCE SAVE_ROOT [options]: one batch of the conversion
// window without a window.
#include <string>
#include <vector>

#include "services/cli_args.h"

namespace kestrow::convert {

int runConvertCommand(cli::Console& console, const std::vector<std::string>& args);
extern const char* const kConvertUsage;

}  // namespace kestrow::convert
