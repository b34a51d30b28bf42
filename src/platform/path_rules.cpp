#include "platform/path_rules.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <climits>
#endif

namespace kestrow::platform {

#ifdef _WIN32

namespace {

// Whether the system lets this process use long paths: ntdll's answer
// (Windows 10 1607 and later); an older system, or one without it, has none.
bool longPathsEnabled() {
    using Query = BOOLEAN(WINAPI*)();
    HMODULE ntdll = ::GetModuleHandleW(L"ntdll.dll");
    if (!ntdll) return false;
    const auto query = reinterpret_cast<Query>(
        reinterpret_cast<void*>(::GetProcAddress(ntdll, "RtlAreLongPathsEnabled")));
    return query && query() != 0;
}

}  // namespace

std::size_t maxPath() {
    static const std::size_t limit = longPathsEnabled() ? 32767 : MAX_PATH;
    return limit;
}

std::size_t pathLength(std::string_view path) {
    // Every byte but a UTF-8 continuation byte starts a character; one
    // beyond the basic plane (a four-byte lead) is two UTF-16 units.
    std::size_t units = 0;
    for (const char ch : path) {
        const auto b = static_cast<unsigned char>(ch);
        if ((b & 0xC0) == 0x80) continue;
        units += b >= 0xF0 ? 2 : 1;
    }
    return units;
}

std::string displayPath(std::string path) {
    for (char& c : path)
        if (c == '/') c = '\\';
    return path;
}

#else

std::size_t maxPath() {
#ifdef PATH_MAX
    return PATH_MAX;
#else
    return 4096;
#endif
}

std::size_t pathLength(std::string_view path) { return path.size(); }

std::string displayPath(std::string path) { return path; }

#endif

}  // namespace kestrow::platform
