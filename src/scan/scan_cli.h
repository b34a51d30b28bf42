#pragma once
// kestrow scan FOLDER [--auto-delete]: the scanner window's scan without a
// window; every hit is printed as PATH=LABEL.
#include <string>
#include <vector>

#include "services/cli_args.h"

namespace kestrow::scan {

int runScanCommand(cli::Console& console, const std::vector<std::string>& args);
extern const char* const kScanUsage;

}  // namespace kestrow::scan
