/*
 * Finds the folder of the running executable and returns it as UTF-8, from the module path on
 * Windows and from the /proc/self/exe link elsewhere, falling back to the current folder when that
 * lookup fails.
 */
#include "platform/program_folder.h"

#include <filesystem>
#include <system_error>

#ifdef _WIN32
#include <windows.h>

#include <vector>
#endif

namespace kestrow::platform {

namespace {

std::string utf8(const std::u8string& s) { return std::string(s.begin(), s.end()); }

#ifndef _WIN32
std::string utf8(const std::filesystem::path& p) { return utf8(p.u8string()); }
#endif

}  // namespace

std::string executableFolder() {
    std::error_code ec;
#ifdef _WIN32
    // The module's own path, however long (the buffer grows until it fits).
    std::vector<wchar_t> buf(MAX_PATH);
    for (;;) {
        const DWORD n = ::GetModuleFileNameW(nullptr, buf.data(), static_cast<DWORD>(buf.size()));
        if (n == 0) return utf8(std::filesystem::current_path(ec).generic_u8string());
        // A result that fills the buffer means the path was cut off, so the 260 characters of
        // MAX_PATH become 520 and the call is repeated.
        if (n < buf.size()) {
            const std::filesystem::path exe(std::wstring(buf.data(), n));
            return utf8(exe.parent_path().generic_u8string());
        }
        buf.resize(buf.size() * 2);
    }
#else
    auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec) return utf8(std::filesystem::current_path(ec));
    return utf8(exe.parent_path());
#endif
}

}  // namespace kestrow::platform
