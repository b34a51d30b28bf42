#include "convert/space_check.h"

#include <archive.h>
#include <archive_entry.h>

#include <algorithm>
#include <limits>
#include <set>

#include "archive/libarchive_reader.h"
#include "archive/packages.h"
#include "archive/rar_headers.h"
#include "archive/volumes.h"
#include "archive/zip_reader.h"
#include "platform/free_space.h"
#include "services/fs.h"

namespace kestrow::convert {

namespace {

using Entry = PackageContent::Entry;

// Amounts are said in MB and GB of 10^6 and 10^9 bytes, as everywhere in
// the program.
constexpr std::uint64_t kMB = 1000ull * 1000;
constexpr std::uint64_t kGB = 1000ull * kMB;
// Taken when the file system does not tell its block size.
constexpr std::uint64_t kCommonBlock = 4096;
// How many bytes a RAR or 7z archive is believed to unpack to per byte of
// the archive. RAR 5's longest match (about 4 KiB) coded in one bit gives
// some 33,000; twice that leaves room for every method these archives use.
constexpr std::uint64_t kMostExpansion = 1ull << 16;

std::uint64_t times(std::uint64_t a, std::uint64_t b) {
    return b != 0 && a > std::numeric_limits<std::uint64_t>::max() / b
               ? std::numeric_limits<std::uint64_t>::max()
               : a * b;
}

std::uint64_t plus(std::uint64_t a, std::uint64_t b) {
    return a > std::numeric_limits<std::uint64_t>::max() - b
               ? std::numeric_limits<std::uint64_t>::max()
               : a + b;
}

std::uint64_t roundUp(std::uint64_t bytes, std::uint64_t block) {
    const std::uint64_t whole = bytes / block * block;
    return whole == bytes ? whole : plus(whole, block);
}

bool isFolder(const Entry& e) { return !e.name.empty() && e.name.back() == '/'; }

// A ZIP's entries (central directory), each at most what its data can
// produce: its data lies within the file; stored data is as long as it is,
// deflate expands at most about 1032 times.
bool readZip(const std::string& package, PackageContent& content,
             const archive::zip::ZipArchive* opened) {
    std::shared_ptr<archive::zip::ZipArchive> own;
    if (!opened) own = archive::zip::ZipArchive::open(package);
    const archive::zip::ZipArchive* zip = opened ? opened : own.get();
    if (!zip) return false;
    const auto& entries = zip->directory().entries;
    content.entries.reserve(entries.size());
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const auto& e = entries[i];
        const std::uint64_t packed = std::min(e.compressedSize, zip->fileSize());
        std::uint64_t most = e.size;
        if (e.method == 0) most = packed;
        if (e.method == 8) most = packed * 1032 + 64;
        content.entries.push_back({zip->utf8Name(i), std::min(e.size, most)});
    }
    return true;
}

// RAR and 7z: the headers, every volume of a set, the data passed over.
// libarchive tells each entry's size as its header declares it, nothing of
// its packed data (in a solid archive an entry builds on those before it):
// the whole is bounded by the size of the archive's files instead, and a
// stored RAR entry by the packed data its headers announce (the header walk
// checked that the volumes hold it).
bool readHeaders(const std::string& package, PackageContent& content) {
    const archive::VolumeSet set = archive::volumeSet(package);
    const archive::detail::ReaderPtr reader =
        archive::detail::openArchive(set.files, nullptr, 64 << 10);
    if (!reader) return false;
    struct archive* a = reader.get();
    std::uint64_t archiveBytes = 0, sum = 0;
    for (const auto& volume : set.files) archiveBytes += fs::fileSize(volume).value_or(0);
    archive::RarChecksums rar(archive::readRarHeaders(set.files));
    struct archive_entry* e = nullptr;
    int r;
    while ((r = archive_read_next_header(a, &e)) == ARCHIVE_OK || r == ARCHIVE_WARN) {
        std::string path = archive::detail::entryPath(e);
        const bool folder = archive_entry_filetype(e) == AE_IFDIR;
        std::uint64_t size = !folder && archive_entry_size_is_set(e)
                                 ? static_cast<std::uint64_t>(archive_entry_size(e))
                                 : 0;
        if (const archive::RarFile* f = rar.next(path, size); f && f->stored)
            size = std::min(size, f->packed);
        if (folder && (path.empty() || path.back() != '/')) path += '/';
        sum += size;
        content.entries.push_back({std::move(path), size});
    }
    // Headers that end early: the file's own size stands in for the rest.
    const std::uint64_t own = fs::fileSize(package).value_or(0);
    if (r != ARCHIVE_EOF && sum < own)
        content.entries.push_back({fs::fileName(package), own - sum});
    content.most = times(archiveBytes, kMostExpansion);
    return true;
}

// The entries' bytes, as much as the content can produce in all.
std::uint64_t dataOf(const std::vector<const Entry*>& files, const PackageContent& content) {
    std::uint64_t sum = 0;
    for (const Entry* e : files) sum = plus(sum, e->size);
    return content.most ? std::min(sum, *content.most) : sum;
}

// The most a ZIP of these files takes: their bytes (deflate with the stored
// fallback adds a few bytes per 64 KiB), a local and a central header with
// extra fields for each, and the end records.
std::uint64_t zipOf(const std::vector<const Entry*>& files, const PackageContent& content) {
    const std::uint64_t data = dataOf(files, content);
    std::uint64_t bytes = plus(data, data / 16384 + 256);
    for (const Entry* e : files) bytes = plus(bytes, 160 + 2 * e->name.size());
    return bytes;
}

// True when name, in upper case (fs::upper), starts with the upper-case
// ASCII text want (whole: is want). Names of ASCII alone, nearly all, are
// compared in place; others are upper-cased first.
bool upperMatches(const std::string& name, const std::string& want, bool whole) {
    if (std::any_of(name.begin(), name.end(), [](char c) { return c & 0x80; })) {
        const std::string up = fs::upper(name);
        return whole ? up == want : up.rfind(want, 0) == 0;
    }
    if (whole ? name.size() != want.size() : name.size() < want.size()) return false;
    for (std::size_t i = 0; i < want.size(); ++i) {
        const char c = name[i];
        if ((c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c) != want[i]) return false;
    }
    return true;
}

// The fixed names the conversion looks for in the content, whatever their
// case (compared in place: a package of 100,000 entries keeps no second,
// upper-case list of its names).
class Layout {
public:
    explicit Layout(const PackageContent& content) : content_(content) { root_ = gameRoot(); }
    // The files below the game's folder rel ("ADDCONT/"), or the one file rel.
    std::vector<const Entry*> below(const std::string& rel) const {
        std::vector<const Entry*> out;
        const std::string want = root_ + rel;
        const bool whole = rel.back() != '/';
        for (const auto& e : content_.entries)
            if (!isFolder(e) && upperMatches(e.name, want, whole)) out.push_back(&e);
        return out;
    }

private:
    // Where the conversion finds the game: at the top of a VPK and of an
    // archive with sce_sys/param.sfo at its top, else in the folder of the
    // archive's least deep EBOOT.BIN.
    std::string gameRoot() const {
        if (!content_.archive) return {};
        std::string root;
        std::size_t depth = std::string::npos;
        for (const auto& e : content_.entries) {
            if (upperMatches(e.name, "SCE_SYS/PARAM.SFO", true)) return {};
            const std::size_t slashes = std::count(e.name.begin(), e.name.end(), '/');
            if (slashes >= depth) continue;
            const std::string name = fs::upper(e.name);
            if (name.size() >= 9 && name.compare(name.size() - 9, 9, "EBOOT.BIN") == 0) {
                depth = slashes;
                root = name.substr(0, name.rfind('/') + 1);
            }
        }
        return root;
    }

    const PackageContent& content_;
    std::string root_;
};

// The extracted content on the disk: each file in whole blocks, a block for
// each folder and for the package and game folders.
std::uint64_t extracted(const PackageContent& content, std::uint64_t block) {
    std::set<std::string> folders;
    std::uint64_t blocks = 0, files = 0;
    for (const auto& e : content.entries) {
        for (auto slash = e.name.find('/'); slash != std::string::npos;
             slash = e.name.find('/', slash + 1))
            folders.insert(e.name.substr(0, slash));
        if (isFolder(e)) continue;
        ++files;
        blocks = plus(blocks, roundUp(e.size, block));
    }
    // Each file wastes less than a block: the whole stays within what the
    // content can produce plus a block a file.
    if (content.most) blocks = std::min(blocks, plus(times(files, block), *content.most));
    return plus(blocks, (folders.size() + 2) * block);
}

}  // namespace

PackageContent packageContent(const std::string& package, const archive::zip::ZipArchive* opened) {
    PackageContent content;
    content.archive = archive::fileKindOf(package) != archive::FileKind::Vpk;
    // A FIFO would hold the check up for good: what must not be opened is not.
    if (!archive::passOverPackage(package).empty()) return content;
    // A ZIP whose directory does not check out is refused by the extraction
    // (an overlapping archive among them, whose sizes say terabytes): it
    // takes no more than its own size. libarchive would believe the sizes.
    // A file that opens as a ZIP is read so at once; one that does not is
    // read through libarchive only when it is a RAR or 7z archive.
    const bool rarName = fs::kindOf(package) == "RAR";
    if (!rarName && readZip(package, content, opened)) return content;
    if ((rarName || (!opened && !archive::zip::readAsZip(package))) &&
        readHeaders(package, content))
        return content;
    content.entries = {{fs::fileName(package), fs::fileSize(package).value_or(0)}};
    return content;
}

std::uint64_t unpackedSize(const std::string& package) {
    const PackageContent content = packageContent(package);
    std::vector<const Entry*> all;
    for (const auto& e : content.entries) all.push_back(&e);
    return dataOf(all, content);
}

std::uint64_t packageNeed(const PackageContent& content, const ConversionOptions& options,
                          std::uint64_t blockSize) {
    if (content.entries.empty()) return 0;
    const std::uint64_t block = blockSize == 0 ? 1 : blockSize;
    const Layout game(content);
    std::uint64_t need = extracted(content, block);
    for (const char* copy : {"SCE_SYS/ICON0.PNG", "SCE_SYS/PARAM.SFO", "SCE_SYS/PIC0.PNG"})
        for (const Entry* e : game.below(copy)) need = plus(need, roundUp(e->size, block));
    if (options.zipDlc) {
        std::vector<std::string> dlc{"ADDCONT/", "ADDCONT_PLAIN/", "ADDCONT_MAI/"};
        if (content.archive) dlc.push_back("DLC/");
        for (const auto& folder : dlc)
            if (const auto files = game.below(folder); !files.empty())
                need = plus(need, roundUp(zipOf(files, content), block));
    }
    const auto baseLnk = game.below("DATABIN/BASE.LNK");
    if (options.smallInstaller && !baseLnk.empty()) {
        std::vector<const Entry*> installer = game.below("SCE_SYS/");
        for (const Entry* e : game.below("EBOOT.BIN")) installer.push_back(e);
        installer.insert(installer.end(), baseLnk.begin(), baseLnk.end());
        // The installer, and the copy of base.lnk in the folders 1/databin.
        need = plus(need, roundUp(zipOf(installer, content), block));
        need = plus(need, roundUp(dataOf(baseLnk, content), block) + 2 * block);
    }
    return need;
}

std::string amountText(std::uint64_t bytes, bool up) {
    if (bytes < kGB) {
        const std::uint64_t mb = up ? (bytes + kMB - 1) / kMB : bytes / kMB;
        return std::to_string(mb) + " MB";
    }
    const std::uint64_t tenths = plus(times(bytes, 10), up ? kGB - 1 : 0) / kGB;
    return std::to_string(tenths / 10) + "." + std::to_string(tenths % 10) + " GB";
}

std::string spaceQuestion(std::uint64_t needed, std::uint64_t available) {
    return "需要 " + amountText(needed, true) + "，可用 " + amountText(available, false) +
           "，仍要开始吗？";
}

std::string spaceQuestion(const SpaceEstimate& estimate) {
    std::string text = spaceQuestion(estimate.needed, estimate.available.value_or(0));
    std::string named;
    for (const auto& [package, need] : estimate.largest)
        named += (named.empty() ? "" : "、") + fs::fileName(package) + "（" +
                 amountText(need, true) + "）";
    if (!named.empty()) text += "\n需要空间最多的包：" + named;
    return text;
}

SpaceEstimate estimateBatch(const std::vector<std::string>& packages,
                            const ConversionOptions& options, platform::Platform& platform) {
    auto& space = platform::freeSpaceOf(platform);
    const std::uint64_t block = space.blockSize(options.saveRoot).value_or(kCommonBlock);
    SpaceEstimate estimate;
    constexpr std::size_t kNamed = 3;
    for (const auto& p : packages) {
        const std::uint64_t need = packageNeed(packageContent(p), options, block);
        estimate.needed = plus(estimate.needed, need);
        auto& largest = estimate.largest;
        const auto at = std::find_if(largest.begin(), largest.end(),
                                     [&](const auto& other) { return need > other.second; });
        if (at != largest.end() || largest.size() < kNamed) largest.insert(at, {p, need});
        if (largest.size() > kNamed) largest.pop_back();
    }
    estimate.available = space.available(options.saveRoot);
    return estimate;
}

bool batchMayStart(const std::string& source, const ConversionOptions& options,
                   platform::Platform& platform, ConversionView& view) {
    if (options.ignoreSpace) return true;
    const SpaceEstimate estimate =
        estimateBatch(archive::batchPackages(source, options.archives), options, platform);
    if (estimate.fits()) return true;
    return view.startShortOfSpace(spaceQuestion(estimate), *platform.dialogs);
}

bool packageFits(const std::string& package, const ConversionOptions& options,
                 platform::Platform& platform, const archive::zip::ZipArchive* opened) {
    auto& space = platform::freeSpaceOf(platform);
    const auto available = space.available(options.saveRoot);
    if (!available) return true;
    const std::uint64_t block = space.blockSize(options.saveRoot).value_or(kCommonBlock);
    return packageNeed(packageContent(package, opened), options, block) <= *available;
}

}  // namespace kestrow::convert
