#include "platform/user_folders.h"

#include "platform/registry.h"

#ifdef _WIN32
#include <shlobj.h>
#include <windows.h>

#include "platform/win32_text.h"
#endif

#include <cstdlib>

namespace kestrow::platform {

namespace {

std::string withoutTrailingSeparators(std::string path) {
    while (path.size() > 1 && (path.back() == '/' || path.back() == '\\')) path.pop_back();
    return path;
}

}  // namespace

#ifdef _WIN32

namespace {

std::string shellFolder(int csidl) {
    wchar_t path[MAX_PATH + 1] = {};
    if (::SHGetFolderPathW(nullptr, csidl, nullptr, SHGFP_TYPE_CURRENT, path) != S_OK) return {};
    std::string utf8 = win32::narrow(path);
    for (char& c : utf8)
        if (c == '\\') c = '/';
    return withoutTrailingSeparators(utf8);
}

}  // namespace

std::string homeFolder() { return shellFolder(CSIDL_PROFILE); }

std::string documentsFolder() { return shellFolder(CSIDL_PERSONAL); }

std::string configFolder() { return {}; }

// The registry layer's reader (platform/registry.h), on the user's hive.
std::optional<std::string> userRegistryText(const std::string& subKey, const std::string& name) {
    return readRegistryText(RegistryHive::CurrentUser, subKey, name);
}

#else

namespace {

std::string environmentText(const char* name) {
    const char* value = std::getenv(name);
    return value ? std::string(value) : std::string();
}

}  // namespace

std::string homeFolder() { return withoutTrailingSeparators(environmentText("HOME")); }

std::string documentsFolder() { return homeFolder(); }

std::string configFolder() {
    const std::string xdg = environmentText("XDG_CONFIG_HOME");
    if (!xdg.empty() && xdg.front() == '/') return withoutTrailingSeparators(xdg);
    const std::string home = homeFolder();
    return home.empty() ? std::string() : home + "/.config";
}

std::optional<std::string> userRegistryText(const std::string&, const std::string&) {
    return std::nullopt;
}

#endif

}  // namespace kestrow::platform
