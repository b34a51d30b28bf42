#pragma once
// What every window of the running program shares: the program folder and the
// platform services (Qt ones in the program, fakes in window tests).
#include <functional>
#include <string>
#include <vector>

#include "platform/platform.h"

namespace kestrow::ui {

struct AppContext {
    std::string programFolder;
    platform::Platform platform;
    // Opens the health check on these packages, judged against the save
    // root (the preview's 先检查); unset where there is no such window.
    std::function<void(const std::vector<std::string>& packages, const std::string& saveRoot)>
        checkPackages;
};

}  // namespace kestrow::ui
