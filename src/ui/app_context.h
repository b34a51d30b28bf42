#pragma once
// What every window of the running program shares: the program folder and the
// platform services (Qt ones in the program, fakes in window tests).
#include <string>

#include "platform/platform.h"

namespace kestrow::ui {

struct AppContext {
    std::string programFolder;
    platform::Platform platform;
};

}  // namespace kestrow::ui
