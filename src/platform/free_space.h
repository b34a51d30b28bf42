#pragma once
// The free space and block size of the file system a folder is on, for the
// space check before a conversion batch. Tests put figures of their own in
// its place.
#include <cstdint>
#include <optional>
#include <string>

namespace kestrow::platform {

struct Platform;

class FreeSpace {
public:
    virtual ~FreeSpace() = default;
    // Bytes an unprivileged user may still write on the file system that
    // holds path (or, when path is not there yet, its nearest existing
    // parent); nullopt when that cannot be told.
    virtual std::optional<std::uint64_t> available(const std::string& path) = 0;
    // The size of the blocks that file system gives files (a file takes
    // whole blocks), for the same path; nullopt when that cannot be told.
    virtual std::optional<std::uint64_t> blockSize(const std::string& path) = 0;
    // True when the file system of folder (which must exist) tells names
    // apart by case, found by a probe: a folder made there and looked up
    // under its upper-case name. When no probe can be made there, the
    // system's usual answer (Windows: no).
    virtual bool tellsCaseApart(const std::string& folder);
    // The name of that file system's kind, upper case ("FAT32", "EXFAT",
    // "NTFS", "EXT4", ...); "" when it cannot be told.
    virtual std::string kindOf(const std::string& path);
};

// statvfs: f_bavail and f_frsize.
class SystemFreeSpace : public FreeSpace {
public:
    std::optional<std::uint64_t> available(const std::string& path) override;
    std::optional<std::uint64_t> blockSize(const std::string& path) override;
};

// True for a file system that holds no file of 4 GiB or more.
bool holdsNoFileOf4GiB(const std::string& kind);

// The platform's free-space service, or the system's when it has none.
FreeSpace& freeSpaceOf(const Platform& platform);

}  // namespace kestrow::platform
