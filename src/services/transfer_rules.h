#pragma once
// What the handheld's content manager cannot bring to the handheld whole,
// graded as the install rules are: it sends every file size in 32 bits (a
// file of 4 GiB or more arrives cut) and leaves hidden entries out of its
// list and its copy. (Two names that differ only in case, of which the
// handheld's card keeps one, are the entry name rule's: archive/
// entry_names.h.)
#include <cstdint>
#include <string>
#include <vector>

#include "services/install_rules.h"

namespace kestrow::install {

// A file of a game or of its PSP-save item: its path below that folder,
// "/" between names, and its size.
struct ItemFile {
    std::string name;
    std::uint64_t size = 0;
};

// The smallest size the content manager cannot send.
inline constexpr std::uint64_t kTransferLimit = std::uint64_t{1} << 32;

// The rules over the files: 错误 for a file of 4 GiB or more, 警告 for
// hidden names (not transferred).
std::vector<Finding> transferFindings(const std::vector<ItemFile>& files);

// The files of 4 GiB or more, which a file system without such files
// (FAT32) cannot hold either.
std::vector<const ItemFile*> filesOf4GiB(const std::vector<ItemFile>& files);

// Every file below folder (links not followed), by its path below it.
std::vector<ItemFile> filesBelow(const std::string& folder);

// Why a package is not converted into a save root on a file system that
// holds no file of 4 GiB or more (FAT32): it names the file.
std::string noRoomForLargeFile(const std::string& name, std::uint64_t size);

// A size as these rules tell it: "4.0 GB".
std::string gigabytes(std::uint64_t bytes);

}  // namespace kestrow::install
