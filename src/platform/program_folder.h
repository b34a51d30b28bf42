#pragma once
#include <string>

namespace kestrow::platform {

// The folder that holds the running executable.
std::string executableFolder();

}  // namespace kestrow::platform
