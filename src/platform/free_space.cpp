#include "platform/free_space.h"

#include <sys/statvfs.h>

#include "platform/platform.h"
#include "services/fs.h"

namespace kestrow::platform {

std::optional<std::uint64_t> SystemFreeSpace::available(const std::string& path) {
    // The save root may be made by the batch: its parent's file system counts.
    std::string at = path.empty() ? "." : fs::normalPath(path);
    while (!at.empty() && !fs::exists(at)) at = fs::parentOf(at);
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
