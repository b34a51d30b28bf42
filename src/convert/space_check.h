#pragma once
// The space check before a conversion batch: what the batch will write,
// read from the packages' directories (nothing is extracted), against the
// free space of the save root's file system.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "convert/conversion.h"

namespace kestrow::archive::zip {
class ZipArchive;
}

namespace kestrow::convert {

// The step and reason of a package that no longer fits when its turn comes.
inline constexpr const char* kSpaceStep = "检查空间";
inline constexpr const char* kNoSpace = "空间不足";

// What a package's directory tells of its content (a ZIP's central
// directory; the headers of a RAR or 7z, every volume of a set), nothing
// extracted.
struct PackageContent {
    struct Entry {
        std::string name;        // as in the archive, "/" between names; a folder's ends in "/"
        std::uint64_t size = 0;  // what the entry's data can produce at most
    };
    std::vector<Entry> entries;
    // The bytes all entries together can produce at most, when only that can
    // be told (an archive read through libarchive: its size times a bound).
    std::optional<std::uint64_t> most;
    // A ZIP or RAR archive, not a VPK: its "dlc" folder is packed too.
    bool archive = false;
};

// The package's content. A package whose directory cannot be read is one
// entry of the file's own size; one that is no regular file (fs::
// passOverReason) is not opened and has no content.
// opened: the package as the caller has it open (nullptr: opened here).
PackageContent packageContent(const std::string& package,
                              const archive::zip::ZipArchive* opened = nullptr);

// The bytes the package's entries hold when extracted, as far as the data
// can produce them.
std::uint64_t unpackedSize(const std::string& package);

// What converting the package writes at most on a file system of the given
// block size: each file rounded up to whole blocks, a block per folder, the
// copies of icon, param and picture beside the game; with DLC packing the
// ZIP of each DLC folder (addcont, addcont_plain, addcont_mai, in an
// archive also dlc) beside that folder; with the small installer, for a
// game with databin/base.lnk, the installer of its sce_sys, eboot.bin and
// base.lnk.
std::uint64_t packageNeed(const PackageContent& content, const ConversionOptions& options,
                          std::uint64_t blockSize);

// An amount as the space texts give it: in MB (10^6 bytes) below 1 GB
// ("850 MB"), else in GB (10^9 bytes) with one decimal ("3.5 GB"); rounded
// up (a need) or down (free space).
std::string amountText(std::uint64_t bytes, bool up);

// "需要 X，可用 Y，仍要开始吗？", each amount in MB below 1 GB ("850 MB"), else
// in GB with one decimal ("3.5 GB"); the need rounded up, the free space down.
std::string spaceQuestion(std::uint64_t needed, std::uint64_t available);

struct SpaceEstimate {
    std::uint64_t needed = 0;
    std::optional<std::uint64_t> available;  // nullopt: cannot be told
    // The packages that need the most (up to three, the most first), each
    // with its need: the question names them.
    std::vector<std::pair<std::string, std::uint64_t>> largest;
    bool fits() const { return !available || needed <= *available; }
};

// The question of a batch short of space: spaceQuestion's, then a line that
// names the packages that need the most ("需要空间最多的包：A.vpk（16.1 GB）、…").
std::string spaceQuestion(const SpaceEstimate& estimate);

SpaceEstimate estimateBatch(const std::vector<std::string>& packages,
                            const ConversionOptions& options, platform::Platform& platform);

// The check before a batch starts: true when it fits or the user starts it
// all the same (ConversionView::startShortOfSpace).
bool batchMayStart(const std::string& source, const ConversionOptions& options,
                   platform::Platform& platform, ConversionView& view);

// The check when a package's turn comes: true when it still fits (also in
// a batch started short of space: what fits is converted).
bool packageFits(const std::string& package, const ConversionOptions& options,
                 platform::Platform& platform, const archive::zip::ZipArchive* opened = nullptr);

}  // namespace kestrow::convert
