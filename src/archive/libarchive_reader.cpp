/*
 * Opens a set of archive volumes as a libarchive reader, steps through its entries, and turns
 * entry names into path parts fit for use below an output folder. A caller gets a reader from
 * openArchive, calls nextHeader until it reports End or Broken, and passes each usable entry to
 * entryPath, isLinkEntry and entryPathNames. On Windows the library reads through callbacks over
 * Volume objects, which a mutex-guarded map keeps alive for as long as their reader. Elsewhere the
 * library opens the paths itself. The 7z start check works apart from the reader, on the raw first
 * 32 bytes.
 */
#include "archive/libarchive_reader.h"

#include <archive.h>
#include <archive_entry.h>

#include <cstring>

#include "archive/inflate.h"
#include "archive/library_words.h"
#include "platform/files.h"
#ifdef _WIN32
#include <cerrno>

#include "platform/win32_text.h"
#endif

namespace kestrow::archive::detail {

// Joins the first count names with '/', so {"a", "b", "c"} with count 2 gives "a/b". count must
// not exceed names.size(); 0 gives an empty string.
std::string joinedNames(const std::vector<std::string>& names, std::size_t count) {
    std::string s;
    for (std::size_t i = 0; i < count; ++i) {
        if (i) s += '/';
        s += names[i];
    }
    return s;
}

// Splits an entry path into its folder and file names, dropping empty and "." parts: "a//./b/"
// gives {"a", "b"}. Absolute paths and any ".." are refused rather than resolved, even where the
// result would stay inside, as in "a/../b". A path with no name left, such as "./", is refused
// too. After false, names may hold the parts found before the refusal, so it must not be used.
bool entryPathNames(const std::string& path, std::vector<std::string>& names) {
    names.clear();
    // A NUL would end the name where the system reads it ("..\0x" is "..").
    if (path.empty() || path[0] == '/' || path.find('\0') != std::string::npos) return false;
#ifdef _WIN32
    // "C:x" has no leading separator but still names a drive, so the second character is tested as
    // well.
    if (path[0] == '\\' || (path.size() > 1 && path[1] == ':')) return false;
    const char* seps = "/\\";
#else
    const char* seps = "/";
#endif
    std::size_t start = 0;
    while (start <= path.size()) {
        std::size_t end = path.find_first_of(seps, start);
        if (end == std::string::npos) end = path.size();
        std::string name = path.substr(start, end - start);
        if (name == "..") return false;
#ifdef _WIN32
        // A colon in a later part would name an alternate data stream of a file on NTFS instead of
        // a plain file.
        if (name.find(':') != std::string::npos) return false;
#endif
        if (!name.empty() && name != ".") names.push_back(std::move(name));
        start = end + 1;
    }
    return !names.empty();
}

// The library gives a null text when it has recorded no error, and building a std::string from
// null is undefined, so both null cases become an empty string.
std::string libraryError(struct archive* a) {
    const char* text = a ? archive_error_string(a) : nullptr;
    return text ? text : "";
}

std::string entryPath(struct archive_entry* e) {
#ifdef _WIN32
    // libarchive 3.6 on Windows converts names to the ANSI code page for
    // its narrow forms and gives none for a Chinese name; the wide form
    // holds every name.
    if (const wchar_t* w = archive_entry_pathname_w(e)) return platform::win32::narrow(w);
#endif
    if (const char* p = archive_entry_pathname_utf8(e)) return p;
    if (const char* p = archive_entry_pathname(e)) return p;
    return {};
}

// A hard link is known by its target, as its file type need not say link; the type test at the end
// catches a symbolic link whose target cannot be had.
bool isLinkEntry(struct archive_entry* e) {
    if (archive_entry_hardlink(e) || archive_entry_symlink(e)) return true;
#ifdef _WIN32
    if (archive_entry_hardlink_w(e) || archive_entry_symlink_w(e)) return true;
#endif
    return archive_entry_filetype(e) == AE_IFLNK;
}

// Entry does not promise a usable entry: after a failure that may be passed over, *e is null and
// the caller must test it before use. failuresInRow belongs to the caller and has to be kept
// between calls, as the limit counts across them.
Header nextHeader(struct archive* a, struct archive_entry** e, int& failuresInRow,
                  const std::function<void(const std::string&)>& onFailure) {
    auto why = [a] { return libraryWords(libraryError(a)); };
    int r = archive_read_next_header(a, e);
    if (r == ARCHIVE_OK || r == ARCHIVE_WARN) {
        // A warning counts as success, so it resets the count and is not reported.
        failuresInRow = 0;
        return Header::Entry;
    }
    if (r == ARCHIVE_EOF) return Header::End;
    if (r == ARCHIVE_FATAL) {
        onFailure("压缩包已损坏或不完整：" + why());
        return Header::Broken;
    }
    // ARCHIVE_FAILED / ARCHIVE_RETRY: this entry is unusable, the next may
    // not be; a reader that does not move on is given up.
    onFailure("无法读取压缩包中的条目：" + why());
    // Sixteen failures in a row are passed over; the seventeenth is reported like the others but
    // ends the walk. Without a limit, a reader stuck on one header would loop forever.
    if (++failuresInRow > 16) return Header::Broken;
    *e = nullptr;
    return Header::Entry;
}

#ifndef _WIN32
void ReaderFree::operator()(struct archive* a) const { archive_read_free(a); }
#endif

#ifdef _WIN32

namespace {

// libarchive 3.6 opens a UTF-8 path on Windows only through its wide file
// reader, and has no wide form of its volume-set reader: the volumes are
// read here, through the platform's file calls, one client per volume.
struct Volume {
    std::string path;
    int fd = -1;
    // Offset of the next read. Reads name their position explicitly, so seeking and skipping only
    // change this number.
    std::uint64_t at = 0;
    std::vector<unsigned char> block;
};

int openVolume(struct archive* a, void* data) {
    auto* v = static_cast<Volume*>(data);
    // A volume that is already open keeps its descriptor and position.
    if (v->fd >= 0) return ARCHIVE_OK;
    v->fd = platform::files::openRead(v->path);
    const auto st = v->fd >= 0 ? platform::files::info(v->fd) : std::nullopt;
    if (!st || st->folder()) {
        archive_set_error(a, errno ? errno : EINVAL, "Failed to open '%s'", v->path.c_str());
        if (v->fd >= 0) platform::files::close(v->fd);
        v->fd = -1;
        return ARCHIVE_FATAL;
    }
    v->at = 0;
    return ARCHIVE_OK;
}

// Hands out up to one block, and 0 at the end of the volume. The buffer belongs to the Volume and
// is overwritten by its next read.
la_ssize_t readVolume(struct archive* a, void* data, const void** buffer) {
    auto* v = static_cast<Volume*>(data);
    const std::int64_t n = platform::files::readAt(v->fd, v->block.data(), v->block.size(), v->at);
    if (n < 0) {
        archive_set_error(a, errno, "Read error");
        return -1;
    }
    v->at += static_cast<std::uint64_t>(n);
    *buffer = v->block.data();
    return static_cast<la_ssize_t>(n);
}

// Offsets count within this one volume. With a size of 1000, SEEK_END and -22 give 978; a result
// below 0 is refused and leaves the position as it was.
la_int64_t seekVolume(struct archive*, void* data, la_int64_t offset, int whence) {
    auto* v = static_cast<Volume*>(data);
    std::int64_t base = 0;
    if (whence == SEEK_CUR) {
        base = static_cast<std::int64_t>(v->at);
    } else if (whence == SEEK_END) {
        const auto st = platform::files::info(v->fd);
        if (!st) return ARCHIVE_FATAL;
        base = static_cast<std::int64_t>(st->size);
    }
    if (base + offset < 0) return ARCHIVE_FATAL;
    v->at = static_cast<std::uint64_t>(base + offset);
    return static_cast<la_int64_t>(v->at);
}

la_int64_t skipVolume(struct archive*, void* data, la_int64_t request) {
    auto* v = static_cast<Volume*>(data);
    const auto st = platform::files::info(v->fd);
    if (!st || request < 0) return 0;
    // Limits the skip to what is left: at 900 of 1000, a request for 300 moves 100. A position
    // past the end leaves 0 instead of wrapping round. When less is skipped than asked, the
    // library reads the rest.
    const std::uint64_t left = st->size > v->at ? st->size - v->at : 0;
    const auto n = std::min<std::uint64_t>(left, static_cast<std::uint64_t>(request));
    v->at += n;
    return static_cast<la_int64_t>(n);
}

int closeVolume(struct archive*, void* data) {
    auto* v = static_cast<Volume*>(data);
    if (v->fd >= 0) platform::files::close(v->fd);
    v->fd = -1;
    return ARCHIVE_OK;
}

// Closes the old volume before opening the next; either pointer may be null.
int switchVolume(struct archive* a, void* from, void* to) {
    if (from) closeVolume(a, from);
    return to ? openVolume(a, to) : ARCHIVE_OK;
}

// The volumes of each open reader, freed with it.
struct Volumes {
    // The library holds raw pointers to the volumes, so each has its own allocation, whose address
    // survives growth and moves of the list.
    std::vector<std::unique_ptr<Volume>> list;
};

int openVolumes(struct archive* a, const std::vector<std::string>& paths, std::size_t blockSize,
                std::unique_ptr<Volumes>& keep) {
    keep = std::make_unique<Volumes>();
    for (const auto& p : paths) {
        auto v = std::make_unique<Volume>();
        v->path = p;
        v->block.resize(blockSize);
        keep->list.push_back(std::move(v));
    }
    archive_read_set_open_callback(a, openVolume);
    archive_read_set_read_callback(a, readVolume);
    archive_read_set_seek_callback(a, seekVolume);
    archive_read_set_skip_callback(a, skipVolume);
    archive_read_set_close_callback(a, closeVolume);
    archive_read_set_switch_callback(a, switchVolume);
    // The order of appending is the order in which the volumes are joined into one stream.
    for (auto& v : keep->list)
        if (archive_read_append_callback_data(a, v.get()) != ARCHIVE_OK) return ARCHIVE_FATAL;
    return archive_read_open1(a);
}

std::mutex gVolumesMutex;
std::unordered_map<struct archive*, std::unique_ptr<Volumes>> gVolumes;

}  // namespace

// Freeing the reader also closes it, which calls closeVolume on its volumes, so they may be
// dropped only afterwards.
void ReaderFree::operator()(struct archive* a) const {
    archive_read_free(a);
    std::lock_guard lock(gVolumesMutex);
    gVolumes.erase(a);
}

#endif

// ZIP (and VPK), RAR4, RAR5 and 7z; nothing else, so that a file that is no
// archive is never read as one of libarchive's looser formats (mtree, raw).
ReaderPtr openArchive(const std::vector<std::string>& volumes, const std::string* password,
                      std::size_t blockSize, std::string* error) {
    ReaderPtr a(archive_read_new());
    if (!a) {
        // Out of memory, or (the command line loads it at its first call)
        // the library missing.
        if (error) *error = "libarchive unavailable";
        return nullptr;
    }
    archive_read_support_format_zip(a.get());
    archive_read_support_format_rar(a.get());
    archive_read_support_format_rar5(a.get());
    archive_read_support_format_7zip(a.get());
    // ZIP and RAR names without the UTF-8 mark come from Chinese Windows
    // systems: code page 936.
    archive_read_set_options(a.get(), "hdrcharset=CP936");
    if (password && !password->empty()) archive_read_add_passphrase(a.get(), password->c_str());
#ifdef _WIN32
    std::unique_ptr<Volumes> keep;
    const int r = openVolumes(a.get(), volumes, blockSize, keep);
    {
        // Stored before the result is looked at: after a failed open the reader is still freed on
        // return, and its callbacks need the volumes then.
        std::lock_guard lock(gVolumesMutex);
        gVolumes[a.get()] = std::move(keep);
    }
#else
    std::vector<const char*> names;
    for (const auto& v : volumes) names.push_back(v.c_str());
    // The library finds the end of the list by this null pointer.
    names.push_back(nullptr);
    int r = volumes.size() == 1 ? archive_read_open_filename(a.get(), volumes[0].c_str(), blockSize)
                                : archive_read_open_filenames(a.get(), names.data(), blockSize);
#endif
    if (r != ARCHIVE_OK) {
        // The text is copied out here because it belongs to the reader, which is freed on return.
        if (error) *error = libraryError(a.get());
        return nullptr;
    }
    return a;
}

// Tells a damaged or cut-off 7z file by its first 32 bytes. An empty result means no problem was
// found here, which includes a file that cannot be read or does not begin with the 7z signature.
std::string sevenZipStartProblem(const std::string& path) {
    const int fd = platform::files::openRead(path);
    if (fd < 0) return {};
    unsigned char head[32] = {};
    const std::int64_t got = platform::files::readAt(fd, head, sizeof head, 0);
    platform::files::close(fd);
    if (got < 6 || std::memcmp(head, "7z\xBC\xAF\x27\x1C", 6) != 0) return {};
    if (got < 32) return "文件不完整（可能下载或复制中断）：7z 文件头不完整";
    // The checksum is stored lowest byte first: 78 56 34 12 reads as 0x12345678. The top byte is
    // widened to unsigned before its shift, since 0x80 or more would reach the sign bit of an int.
    // It covers the 20 bytes after it, 12 to 31.
    const std::uint32_t stored = static_cast<std::uint32_t>(head[8]) | head[9] << 8 |
                                 head[10] << 16 | static_cast<std::uint32_t>(head[11]) << 24;
    if (crc32Of(0, head + 12, 20) != stored) return "压缩包数据已损坏（7z 文件头的校验和不符）";
    return {};
}

}  // namespace kestrow::archive::detail
