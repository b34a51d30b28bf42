#pragma once
// The About window's system information button.
#include <string>

#include "platform/platform.h"

namespace kestrow::app {

inline constexpr const char* kSysInfoUnavailable = "此时系统信息不可用";

enum class RegistryRoot { LocalMachine };

struct KeyValue {
    bool found = false;
    std::string value;
};

// Reads a text value of the registry (platform/registry.h). There is no
// registry on Linux: nothing is ever found there.
KeyValue getKeyValue(RegistryRoot root, const std::string& keyPath, const std::string& valueName);

// Starts the system information program: the one the registry names, where
// there is a registry, else the platform's own; when none can be started,
// says so in a message.
void startSysInfo(platform::Platform& platform);

}  // namespace kestrow::app
