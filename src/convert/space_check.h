#pragma once
// The space check before a conversion batch: what the batch will write,
// read from the packages' directories (nothing is extracted), against the
// free space of the save root's file system.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "convert/conversion.h"

namespace kestrow::convert {

// The step and reason of a package that no longer fits when its turn comes.
inline constexpr const char* kSpaceStep = "检查空间";
inline constexpr const char* kNoSpace = "空间不足";

// The bytes the package's entries hold when extracted, from its directory
// (a ZIP's central directory; the headers of a RAR or 7z, every volume of a
// set); the file's own size when its directory cannot be read.
std::uint64_t unpackedSize(const std::string& package);

// What converting the package writes at most: its content, and as much again
// when the options pack DLC folders into ZIPs or build the small installer.
std::uint64_t packageNeed(std::uint64_t unpacked, const ConversionOptions& options);

// "需要 X GB，可用 Y GB，仍要开始吗？"
std::string spaceQuestion(std::uint64_t needed, std::uint64_t available);

struct SpaceEstimate {
    std::uint64_t needed = 0;
    std::optional<std::uint64_t> available;  // nullopt: cannot be told
    bool fits() const { return !available || needed <= *available; }
};

SpaceEstimate estimateBatch(const std::vector<std::string>& packages,
                            const ConversionOptions& options, platform::Platform& platform);

// The check before a batch starts: true when it fits or the user starts it
// all the same (ConversionView::startShortOfSpace).
bool batchMayStart(const std::string& source, const ConversionOptions& options,
                   platform::Platform& platform, ConversionView& view);

// The check when a package's turn comes: true when it still fits (also in
// a batch started short of space: what fits is converted).
bool packageFits(const std::string& package, const ConversionOptions& options,
                 platform::Platform& platform);

}  // namespace kestrow::convert
