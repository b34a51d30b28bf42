#include <windows.h>

#include <vector>

#include "platform/registry.h"
#include "platform/win32_text.h"

namespace kestrow::platform {

std::optional<std::string> readRegistryText(RegistryHive hive, const std::string& keyPath,
                                            const std::string& valueName) {
    HKEY root = hive == RegistryHive::LocalMachine ? HKEY_LOCAL_MACHINE : HKEY_CURRENT_USER;
    const std::wstring key = win32::wide(keyPath);
    const std::wstring name = win32::wide(valueName);
    // REG_SZ alone: a REG_EXPAND_SZ value comes expanded, as REG_SZ (asking
    // for REG_EXPAND_SZ too without RRF_NOEXPAND is refused).
    const DWORD flags = RRF_RT_REG_SZ;
    // The size first, then the value; a value that grew in between is read
    // again with its new size.
    for (int attempt = 0; attempt < 3; ++attempt) {
        DWORD bytes = 0;
        if (::RegGetValueW(root, key.c_str(), name.c_str(), flags, nullptr, nullptr, &bytes) !=
            ERROR_SUCCESS)
            return std::nullopt;
        std::vector<wchar_t> buf(bytes / sizeof(wchar_t) + 1);
        bytes = static_cast<DWORD>(buf.size() * sizeof(wchar_t));
        const LSTATUS rc =
            ::RegGetValueW(root, key.c_str(), name.c_str(), flags, nullptr, buf.data(), &bytes);
        if (rc == ERROR_MORE_DATA) continue;
        if (rc != ERROR_SUCCESS) return std::nullopt;
        // The value ends with its terminating null, which is not text.
        std::size_t n = bytes / sizeof(wchar_t);
        while (n > 0 && buf[n - 1] == L'\0') --n;
        return win32::narrow(std::wstring_view(buf.data(), n));
    }
    return std::nullopt;
}

}  // namespace kestrow::platform
