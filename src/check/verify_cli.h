#pragma once
// kestrow verify FOLDER MANIFEST: a copy of converted games (a memory card's
// folder, another disk) checked against the manifest the conversion wrote.
#include <string>
#include <vector>

#include "services/cli_args.h"

namespace kestrow::check {

int runVerifyCommand(cli::Console& console, const std::vector<std::string>& args);
extern const char* const kVerifyUsage;

}  // namespace kestrow::check
