#pragma once
// Where the current user's folders and other programs' settings are: the
// home and documents folders, the folder of INI settings, and text values
// of the user's registry on Windows.
#include <optional>
#include <string>

namespace kestrow::platform {

// The user's home folder ($HOME; on Windows the profile folder); "" when
// it cannot be told.
std::string homeFolder();

// The user's documents folder (on Windows the shell's Documents folder,
// elsewhere the home folder); "" when it cannot be told.
std::string documentsFolder();

// The folder under which programs keep their INI settings as Qt's
// QSettings places them on Linux: $XDG_CONFIG_HOME when it is an absolute
// path, else ~/.config; "" on Windows, where QSettings uses the registry.
std::string configFolder();

// A text value (REG_SZ, or REG_EXPAND_SZ expanded) of
// HKEY_CURRENT_USER\subKey, as UTF-8; nullopt when the key or the value is
// not there or holds no text, and always on systems without a registry.
std::optional<std::string> userRegistryText(const std::string& subKey, const std::string& name);

}  // namespace kestrow::platform
