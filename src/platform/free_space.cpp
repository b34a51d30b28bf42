#include "platform/free_space.h"

#include <sys/statvfs.h>

#include <filesystem>
#include <system_error>

#include "platform/platform.h"

namespace kestrow::platform {

namespace {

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

FreeSpace& freeSpaceOf(const Platform& platform) {
    static SystemFreeSpace system;
    return platform.freeSpace ? *platform.freeSpace : system;
}

}  // namespace kestrow::platform
