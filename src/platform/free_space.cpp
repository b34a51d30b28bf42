#include "platform/free_space.h"

#include <sys/statvfs.h>

#include <filesystem>
#include <system_error>

#include "platform/platform.h"

namespace kestrow::platform {

std::optional<std::uint64_t> SystemFreeSpace::available(const std::string& path) {
    // The save root may be made by the batch: its parent's file system counts.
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
    return static_cast<std::uint64_t>(st.f_bavail) * st.f_frsize;
}

FreeSpace& freeSpaceOf(const Platform& platform) {
    static SystemFreeSpace system;
    return platform.freeSpace ? *platform.freeSpace : system;
}

}  // namespace kestrow::platform
