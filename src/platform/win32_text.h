#pragma once
// What the Win32 implementations share: UTF-8 paths and texts turned into
// the wide text every W call takes and back, and system errors told as the
// errno values the callers compare.
#ifdef _WIN32
#include <windows.h>

#include <cerrno>
#include <string>
#include <string_view>

namespace kestrow::platform::win32 {

inline std::wstring wide(std::string_view utf8) {
    if (utf8.empty()) return {};
    const int n =
        ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
    std::wstring out(static_cast<std::size_t>(n), L'\0');
    ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), out.data(), n);
    return out;
}

inline std::string narrow(std::wstring_view text) {
    if (text.empty()) return {};
    const int n = ::WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()),
                                        nullptr, 0, nullptr, nullptr);
    std::string out(static_cast<std::size_t>(n), '\0');
    ::WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), n,
                          nullptr, nullptr);
    return out;
}

// A wide path the W calls take whatever its length. Beyond MAX_PATH (less
// the 12 characters a folder's files need) they take only the "\\?\" form,
// which the system passes on as it is: made absolute, its "." and ".."
// resolved, a share's path as "\\?\UNC\server\share\...".
inline std::wstring longForm(std::wstring p) {
    if (p.size() < MAX_PATH - 12 || p.starts_with(L"\\\\?\\")) return p;
    DWORD n = ::GetFullPathNameW(p.c_str(), 0, nullptr, nullptr);
    if (n == 0) return p;
    std::wstring full(n, L'\0');
    n = ::GetFullPathNameW(p.c_str(), n, full.data(), nullptr);
    if (n == 0 || n >= full.size()) return p;
    full.resize(n);
    if (full.starts_with(L"\\\\")) return L"\\\\?\\UNC\\" + full.substr(2);
    if (full.size() >= 3 && full[1] == L':' && full[2] == L'\\') return L"\\\\?\\" + full;
    return p;
}

// Wide, with the system's separator.
inline std::wstring wideSeparated(std::string_view utf8) {
    std::wstring p = wide(utf8);
    for (wchar_t& c : p)
        if (c == L'/') c = L'\\';
    return p;
}

// A path as the W calls take it: wide, with the system's separator, in its
// long form when it needs one.
inline std::wstring widePath(std::string_view utf8) {
    return longForm(wideSeparated(utf8.empty() ? std::string_view(".") : utf8));
}

// The errno value for a system error code.
inline int errnoOf(DWORD error) {
    switch (error) {
        case ERROR_SUCCESS: return 0;
        case ERROR_FILE_NOT_FOUND:
        case ERROR_PATH_NOT_FOUND:
        case ERROR_INVALID_DRIVE:
        case ERROR_BAD_NETPATH:
        case ERROR_BAD_PATHNAME: return ENOENT;
        case ERROR_FILE_EXISTS:
        case ERROR_ALREADY_EXISTS: return EEXIST;
        case ERROR_ACCESS_DENIED:
        case ERROR_SHARING_VIOLATION:
        case ERROR_LOCK_VIOLATION:
        case ERROR_WRITE_PROTECT: return EACCES;
        case ERROR_DISK_FULL:
        case ERROR_HANDLE_DISK_FULL: return ENOSPC;
        case ERROR_NOT_SAME_DEVICE: return EXDEV;
        case ERROR_DIRECTORY: return ENOTDIR;
        case ERROR_FILENAME_EXCED_RANGE: return ENAMETOOLONG;
        case ERROR_DIR_NOT_EMPTY: return ENOTEMPTY;
        case ERROR_INVALID_PARAMETER: return EINVAL;
        case ERROR_INVALID_NAME: return EILSEQ;
        case ERROR_NOT_SUPPORTED: return EOPNOTSUPP;
        default: return EIO;
    }
}

// Sets errno from the last system error; returns the value given, so a
// failing call reads `return failed(false);`.
template <typename T>
T failed(T result) {
    errno = errnoOf(::GetLastError());
    return result;
}

}  // namespace kestrow::platform::win32
#endif
