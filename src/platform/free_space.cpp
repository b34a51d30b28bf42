#include "platform/free_space.h"

#ifdef _WIN32
#include <windows.h>

#include "platform/win32_text.h"
#else
#include <sys/statfs.h>
#include <sys/statvfs.h>
#endif

#include <filesystem>
#include <system_error>

#include "platform/files.h"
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

std::string FreeSpace::kindOf(const std::string& path) {
    const auto root = volumeOf(path);
    wchar_t name[MAX_PATH + 1] = {};
    if (!root || !::GetVolumeInformationW(root->c_str(), nullptr, 0, nullptr, nullptr, nullptr,
                                          name, MAX_PATH + 1))
        return {};
    std::string kind = win32::narrow(name);
    for (char& c : kind)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return kind;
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

// The path, or its nearest existing parent: the save root may be made by
// the batch, and the file system of that parent counts.
std::filesystem::path nearestExisting(const std::string& path) {
    namespace stdfs = std::filesystem;
    stdfs::path at = stdfs::path(path.empty() ? "." : path).lexically_normal();
    std::error_code ec;
    while (!at.empty() && !stdfs::exists(stdfs::symlink_status(at, ec))) {
        stdfs::path parent = at.parent_path();
        if (parent == at) break;
        at = std::move(parent);
    }
    if (at.empty()) at = "/";
    return at;
}

// statvfs of the file system that holds path (or its nearest existing parent).
std::optional<struct statvfs> fileSystemOf(const std::string& path) {
    const auto at = nearestExisting(path);
    struct statvfs st {};
    if (::statvfs(at.c_str(), &st) != 0) return std::nullopt;
    return st;
}

}  // namespace

std::string FreeSpace::kindOf(const std::string& path) {
    const auto at = nearestExisting(path);
    struct statfs st {};
    if (::statfs(at.c_str(), &st) != 0) return {};
    // The magic numbers of <linux/magic.h> for the kinds that matter here.
    switch (static_cast<unsigned long>(st.f_type)) {
        case 0x4d44UL: return "FAT32";  // vfat and msdos: FAT12/16/32
        case 0x2011BAB0UL: return "EXFAT";
        case 0x5346544eUL: return "NTFS";
        case 0x7366746eUL: return "NTFS";  // ntfs3
        case 0x65735546UL: return "FUSEBLK";
        case 0xEF53UL: return "EXT4";  // ext2/3/4
        case 0x9123683EUL: return "BTRFS";
        case 0x58465342UL: return "XFS";
        case 0x01021994UL: return "TMPFS";
        default: return "OTHER";
    }
}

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

bool FreeSpace::tellsCaseApart(const std::string& folder) {
#ifdef _WIN32
    constexpr bool usual = false;
#else
    constexpr bool usual = true;
#endif
    const std::string probe = files::makeTempFolder(folder + "/.kestrow-case-");
    if (probe.empty()) return usual;
    const std::size_t cut = probe.find_last_of("/\\");
    const std::string name = probe.substr(cut + 1);
    std::string upper = name;
    for (char& c : upper)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    const bool apart = !files::infoOf(probe.substr(0, cut + 1) + upper, false).has_value();
    const int dir = files::openFolder(folder);
    if (dir >= 0) {
        files::removeFolderAt(dir, name);
        files::close(dir);
    }
    return apart;
}

bool holdsNoFileOf4GiB(const std::string& kind) { return kind == "FAT32" || kind == "FAT"; }

FreeSpace& freeSpaceOf(const Platform& platform) {
    static SystemFreeSpace system;
    return platform.freeSpace ? *platform.freeSpace : system;
}

}  // namespace kestrow::platform
