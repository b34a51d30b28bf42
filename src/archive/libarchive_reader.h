#pragma once
// Reading archives with libarchive: opening the formats this program reads,
// the header loop, and an entry's path, shared by the extraction and the
// package check.
#include <functional>
#include <memory>
#include <string>
#include <vector>

// libarchive's reader and entry.
struct archive;
struct archive_entry;

namespace kestrow::archive::detail {

// The plain names of an entry's path, or false when the entry must not be
// written: an absolute path, a ".." anywhere, or nothing left after dropping
// empty and "." names.
bool entryPathNames(const std::string& path, std::vector<std::string>& names);
// The path the first count names make, joined with "/".
std::string joinedNames(const std::vector<std::string>& names, std::size_t count);
inline std::string joinedNames(const std::vector<std::string>& names) {
    return joinedNames(names, names.size());
}

// The library's words for the reader's last error ("" when it has none).
std::string libraryError(struct archive* a);
// An entry's path as UTF-8 (the raw name when it has no UTF-8 form; on
// Windows from the wide name, the one form libarchive gives for every name).
std::string entryPath(struct archive_entry* e);
// True for a hard-link or symbolic-link entry (whatever its target's name).
bool isLinkEntry(struct archive_entry* e);

// What reading the next header gave: an entry in *e (nullptr for a header
// that could not be read, which the next may be past), the end of the
// archive, or an archive that cannot be read further (a fatal error, or
// more than 16 unreadable headers in a row). onFailure hears every header
// that could not be read, in the user's words.
enum class Header { Entry, End, Broken };
Header nextHeader(struct archive* a, struct archive_entry** e, int& failuresInRow,
                  const std::function<void(const std::string&)>& onFailure);

struct ReaderFree {
    void operator()(struct archive* a) const;
};
using ReaderPtr = std::unique_ptr<struct archive, ReaderFree>;

// The one way to open a libarchive reader: the volumes as one archive, of
// the formats this program reads (ZIP, RAR, RAR5, 7z; names without the
// UTF-8 mark as code page 936), with the password when one is given.
// nullptr, with the library's words in error, when it cannot be opened.
// Freed only through ReaderPtr, which on Windows also lets go of the
// reader's volumes and their read buffers.
ReaderPtr openArchive(const std::vector<std::string>& volumes, const std::string* password,
                      std::size_t blockSize, std::string* error = nullptr);

// What is wrong with a 7z archive's start header, "" when it is sound or
// the file is no 7z archive. libarchive does not compare its CRC, 7-Zip
// refuses an archive whose CRC does not match: so do both engines.
std::string sevenZipStartProblem(const std::string& path);

}  // namespace kestrow::archive::detail
