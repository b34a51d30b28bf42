#include "convert/space_check.h"

#include <archive.h>
#include <archive_entry.h>

#include <cstdio>

#include "archive/libarchive_reader.h"
#include "archive/packages.h"
#include "archive/volumes.h"
#include "archive/zip_writer.h"
#include "platform/free_space.h"
#include "services/fs.h"

namespace kestrow::convert {

namespace {

std::string gigabytes(std::uint64_t bytes) {
    char text[32];
    std::snprintf(text, sizeof text, "%.1f", static_cast<double>(bytes) / (1ull << 30));
    return text;
}

}  // namespace

std::uint64_t unpackedSize(const std::string& package) {
    const std::uint64_t own = fs::fileSize(package).value_or(0);
    // A ZIP's central directory lists every size at the archive's end.
    if (auto zip = archive::zip::SourceArchive::open(package)) {
        std::uint64_t sum = 0;
        // A size the entry's data cannot produce is not believed: stored data
        // is as long as it is, and deflate expands at most about 1032 times.
        for (const auto& e : zip->directory().entries) {
            std::uint64_t most = e.size;
            if (e.method == 0) most = e.compressedSize;
            if (e.method == 8) most = e.compressedSize * 1032 + 64;
            sum += std::min(e.size, most);
        }
        return sum;
    }
    // RAR and 7z: the headers, the data passed over.
    const archive::VolumeSet set = archive::volumeSet(package);
    struct archive* a = archive::detail::openReader(set.files, 64 << 10);
    if (!a) return own;
    std::uint64_t sum = 0;
    struct archive_entry* e = nullptr;
    int r;
    while ((r = archive_read_next_header(a, &e)) == ARCHIVE_OK || r == ARCHIVE_WARN)
        if (archive_entry_size_is_set(e)) sum += static_cast<std::uint64_t>(archive_entry_size(e));
    archive_read_free(a);
    return r == ARCHIVE_EOF ? sum : std::max(sum, own);
}

std::uint64_t packageNeed(std::uint64_t unpacked, const ConversionOptions& options) {
    // A DLC ZIP is written before its folder goes; the small installer copies
    // files of the game. Either needs up to the package's content again.
    const bool twice = options.zipDlc || options.smallInstaller;
    return twice ? unpacked * 2 : unpacked;
}

std::string spaceQuestion(std::uint64_t needed, std::uint64_t available) {
    return "需要 " + gigabytes(needed) + " GB，可用 " + gigabytes(available) + " GB，仍要开始吗？";
}

SpaceEstimate estimateBatch(const std::vector<std::string>& packages,
                            const ConversionOptions& options, platform::Platform& platform) {
    SpaceEstimate estimate;
    for (const auto& p : packages) estimate.needed += packageNeed(unpackedSize(p), options);
    estimate.available = platform::freeSpaceOf(platform).available(options.saveRoot);
    return estimate;
}

bool batchMayStart(const std::string& source, const ConversionOptions& options,
                   platform::Platform& platform, ConversionView& view) {
    if (options.ignoreSpace) return true;
    const SpaceEstimate estimate =
        estimateBatch(archive::batchPackages(source, options.archives), options, platform);
    if (estimate.fits()) return true;
    return view.startShortOfSpace(spaceQuestion(estimate.needed, *estimate.available),
                                  *platform.dialogs);
}

bool packageFits(const std::string& package, const ConversionOptions& options,
                 platform::Platform& platform) {
    auto available = platform::freeSpaceOf(platform).available(options.saveRoot);
    return !available || packageNeed(unpackedSize(package), options) <= *available;
}

}  // namespace kestrow::convert
