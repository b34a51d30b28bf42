#include "platform/registry.h"

namespace kestrow::platform {

std::optional<std::string> readRegistryText(RegistryHive, const std::string&, const std::string&) {
    return std::nullopt;
}

}  // namespace kestrow::platform
