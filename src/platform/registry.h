#pragma once
// Text values of the Windows registry. There is no registry elsewhere:
// nothing is ever found there.
#include <optional>
#include <string>

namespace kestrow::platform {

enum class RegistryHive { LocalMachine, CurrentUser };

// The text (REG_SZ, or REG_EXPAND_SZ with its variables expanded) of
// valueName under keyPath ("SOFTWARE\\..."), in the program's own view
// (64-bit); nothing when the key or value is absent or not text.
std::optional<std::string> readRegistryText(RegistryHive hive, const std::string& keyPath,
                                            const std::string& valueName);

}  // namespace kestrow::platform
