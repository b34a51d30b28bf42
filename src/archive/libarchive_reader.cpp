#include "archive/libarchive_reader.h"

#include <archive.h>
#include <archive_entry.h>

#include "archive/library_words.h"

namespace kestrow::archive::detail {

std::string joinedNames(const std::vector<std::string>& names, std::size_t count) {
    std::string s;
    for (std::size_t i = 0; i < count; ++i) {
        if (i) s += '/';
        s += names[i];
    }
    return s;
}

bool entryPathNames(const std::string& path, std::vector<std::string>& names) {
    names.clear();
    // A NUL would end the name where the system reads it ("..\0x" is "..").
    if (path.empty() || path[0] == '/' || path.find('\0') != std::string::npos) return false;
#ifdef _WIN32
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
        if (name.find(':') != std::string::npos) return false;
#endif
        if (!name.empty() && name != ".") names.push_back(std::move(name));
        start = end + 1;
    }
    return !names.empty();
}

std::string libraryError(struct archive* a) {
    const char* text = a ? archive_error_string(a) : nullptr;
    return text ? text : "";
}

std::string entryPath(struct archive_entry* e) {
    if (const char* p = archive_entry_pathname_utf8(e)) return p;
    if (const char* p = archive_entry_pathname(e)) return p;
    return {};
}

Header nextHeader(struct archive* a, struct archive_entry** e, int& failuresInRow,
                  const std::function<void(const std::string&)>& onFailure) {
    auto why = [a] { return libraryWords(libraryError(a)); };
    int r = archive_read_next_header(a, e);
    if (r == ARCHIVE_OK || r == ARCHIVE_WARN) {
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
    if (++failuresInRow > 16) return Header::Broken;
    *e = nullptr;
    return Header::Entry;
}

void ReaderFree::operator()(struct archive* a) const { archive_read_free(a); }

// ZIP (and VPK), RAR4, RAR5 and 7z; nothing else, so that a file that is no
// archive is never read as one of libarchive's looser formats (mtree, raw).
ReaderPtr openArchive(const std::vector<std::string>& volumes, const std::string* password,
                      std::size_t blockSize, std::string* error) {
    ReaderPtr a(archive_read_new());
    if (!a) return nullptr;
    archive_read_support_format_zip(a.get());
    archive_read_support_format_rar(a.get());
    archive_read_support_format_rar5(a.get());
    archive_read_support_format_7zip(a.get());
    // ZIP and RAR names without the UTF-8 mark come from Chinese Windows
    // systems: code page 936.
    archive_read_set_options(a.get(), "hdrcharset=CP936");
    if (password && !password->empty()) archive_read_add_passphrase(a.get(), password->c_str());
    std::vector<const char*> names;
    for (const auto& v : volumes) names.push_back(v.c_str());
    names.push_back(nullptr);
    int r = volumes.size() == 1 ? archive_read_open_filename(a.get(), volumes[0].c_str(), blockSize)
                                : archive_read_open_filenames(a.get(), names.data(), blockSize);
    if (r != ARCHIVE_OK) {
        if (error) *error = libraryError(a.get());
        return nullptr;
    }
    return a;
}

struct archive* openReader(const std::vector<std::string>& volumes, std::size_t blockSize,
                           std::string* error) {
    return openArchive(volumes, nullptr, blockSize, error).release();
}

}  // namespace kestrow::archive::detail
