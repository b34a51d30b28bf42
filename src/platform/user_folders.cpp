#include "platform/user_folders.h"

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

std::optional<std::string> userRegistryText(const std::string& subKey, const std::string& name) {
    const std::wstring key = win32::wide(subKey);
    const std::wstring value = win32::wide(name);
    DWORD bytes = 0;
    const DWORD flags = RRF_RT_REG_SZ | RRF_RT_REG_EXPAND_SZ;
    if (::RegGetValueW(HKEY_CURRENT_USER, key.c_str(), value.c_str(), flags, nullptr, nullptr,
                       &bytes) != ERROR_SUCCESS)
        return std::nullopt;
    // The value may change between the two calls: ask again while it grows.
    for (int tries = 0; tries < 4; ++tries) {
        std::wstring text(bytes / sizeof(wchar_t) + 1, L'\0');
        DWORD size = static_cast<DWORD>(text.size() * sizeof(wchar_t));
        const LSTATUS status = ::RegGetValueW(HKEY_CURRENT_USER, key.c_str(), value.c_str(), flags,
                                              nullptr, text.data(), &size);
        if (status == ERROR_MORE_DATA) {
            bytes = size;
            continue;
        }
        if (status != ERROR_SUCCESS) return std::nullopt;
        text.resize(size / sizeof(wchar_t));
        while (!text.empty() && text.back() == L'\0') text.pop_back();
        return win32::narrow(text);
    }
    return std::nullopt;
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
