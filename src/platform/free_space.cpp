#include "platform/free_space.h"

#ifdef _WIN32
#include <windows.h>

#include "platform/win32_text.h"
#else
#include <sys/statvfs.h>
#endif

#include <filesystem>
#include <system_error>

#include "platform/platform.h"

namespace kestrow::platform {

namespace {

#ifdef _WIN32

// The volume root that holds path (or its nearest existing parent).
std::optional<std::wstring> volumeOf(const std::string& path) {
    std::wstring at = win32::widePath(path);
    wchar_t full[MAX_PATH + 1];
    if (::GetFullPathNameW(at.c_str(), MAX_PATH + 1, full, nullptr) == 0) return std::nullopt;
    at = full;
    // A save root the batch will make: its nearest existing parent counts.
    while (::GetFileAttributesW(at.c_str()) == INVALID_FILE_ATTRIBUTES) {
        const std::size_t cut = at.find_last_of(L'\\');
        if (cut == std::wstring::npos || cut < 3) break;
        at.resize(cut);
    }
    wchar_t root[MAX_PATH + 1];
    if (!::GetVolumePathNameW(at.c_str(), root, MAX_PATH + 1)) return std::nullopt;
    return std::wstring(root);
}

}  // namespace

std::optional<std::uint64_t> SystemFreeSpace::available(const std::string& path) {
    const auto root = volumeOf(path);
    ULARGE_INTEGER free{};
    if (!root || !::GetDiskFreeSpaceExW(root->c_str(), &free, nullptr, nullptr))
        return std::nullopt;
    return free.QuadPart;
}

std::optional<std::uint64_t> SystemFreeSpace::blockSize(const std::string& path) {
    const auto root = volumeOf(path);
    DWORD sectorsPerCluster = 0, bytesPerSector = 0, freeClusters = 0, clusters = 0;
    if (!root || !::GetDiskFreeSpaceW(root->c_str(), &sectorsPerCluster, &bytesPerSector,
                                      &freeClusters, &clusters))
        return std::nullopt;
    const std::uint64_t cluster = static_cast<std::uint64_t>(sectorsPerCluster) * bytesPerSector;
    if (cluster == 0) return std::nullopt;
    return cluster;
}

#else

// statvfs of the file system that holds path. The save root may be made by
// the batch: the file system of its nearest existing parent counts.
std::optional<struct statvfs> fileSystemOf(const std::string& path) {
    namespace stdfs = std::filesystem;
    stdfs::path at = stdfs::path(path.empty() ? "." : path).lexically_normal();
    std::error_code ec;
    while (!at.empty() && !stdfs::exists(stdfs::symlink_status(at, ec))) {
        stdfs::path parent = at.parent_path();
        if (parent == at) break;
        at = std::move(parent);
    }
    if (at.empty()) at = "/";
    struct statvfs st {};
    if (::statvfs(at.c_str(), &st) != 0) return std::nullopt;
    return st;
}

}  // namespace

std::optional<std::uint64_t> SystemFreeSpace::available(const std::string& path) {
    const auto st = fileSystemOf(path);
    if (!st) return std::nullopt;
    return static_cast<std::uint64_t>(st->f_bavail) * st->f_frsize;
}

std::optional<std::uint64_t> SystemFreeSpace::blockSize(const std::string& path) {
    const auto st = fileSystemOf(path);
    if (!st || st->f_frsize == 0) return std::nullopt;
    return static_cast<std::uint64_t>(st->f_frsize);
}

#endif

FreeSpace& freeSpaceOf(const Platform& platform) {
    static SystemFreeSpace system;
    return platform.freeSpace ? *platform.freeSpace : system;
}

}  // namespace kestrow::platform
