#pragma once
// The in-process engine: extraction with libarchive (ZIP/VPK, RAR4, RAR5, 7z,
// encrypted ZIP), ZIP writing with our own parallel writer (zip_writer.h).
#include <functional>
#include <string>
#include <vector>

#include "archive/archive_tool.h"
#include "archive/zip_writer.h"

struct archive;

// libarchive's reader and entry.
struct archive;
struct archive_entry;

namespace kestrow::platform {
class EventPump;
}

namespace kestrow::archive {

class LibarchiveTool : public ArchiveTool {
public:
    explicit LibarchiveTool(platform::EventPump& pump) : pump_(pump) {}

    Outcome extractAll(const std::string& archive, const std::string& outDir,
                       const RunOptions& opt) override;
    Outcome extractAllWithPassword(const std::string& archive, const std::string& password,
                                   const std::string& outDir, const RunOptions& opt) override;
    // Writes the entry under the last name of innerPath as asked ("param.sfo"
    // for "sce_sys/param.sfo"), whatever its case in the archive, so that the
    // file a caller deletes before the next probe is the one this writes.
    Outcome extractOne(const std::string& archive, const std::string& outDir,
                       const std::string& innerPath, const RunOptions& opt) override;
    Outcome addToZip(const std::string& zipFile, const std::vector<std::string>& sources,
                     const RunOptions& opt) override;
    bool isCommandLine() const override { return false; }

private:
    platform::EventPump& pump_;
    // The files the last extraction wrote from a ZIP, with the source held
    // open: packing them again copies their compressed data when they prove
    // unchanged. Replaced by each extraction, so it holds one archive.
    zip::SourceIndex extracted_;
};

namespace detail {
class JobControl;

// The plain names of an entry's path, or false when the entry must not be
// written: an absolute path, a ".." anywhere, or nothing left after dropping
// empty and "." names.
bool entryPathNames(const std::string& path, std::vector<std::string>& names);

// The library's words for the reader's last error ("" when it has none).
std::string libraryError(struct archive* a);
// An entry's path as UTF-8 (the raw name when it has no UTF-8 form).
std::string entryPath(struct archive_entry* e);

// What reading the next header gave: an entry in *e (nullptr for a header
// that could not be read, which the next may be past), the end of the
// archive, or an archive that cannot be read further (a fatal error, or
// more than 16 unreadable headers in a row). onFailure hears every header
// that could not be read, in the user's words.
enum class Header { Entry, End, Broken };
Header nextHeader(struct archive* a, struct archive_entry** e, int& failuresInRow,
                  const std::function<void(const std::string&)>& onFailure);

// A reader of the volumes as one archive, of the formats this engine reads
// (ZIP, RAR, RAR5, 7z; names without the UTF-8 mark as code page 936).
// nullptr, with the library's words in error, when it cannot be opened.
// The caller frees it with archive_read_free.
struct archive* openReader(const std::vector<std::string>& volumes, std::size_t blockSize,
                           std::string* error = nullptr);

// The extraction work itself, run on the calling thread (the engine runs it
// on a worker). threads 0: one per core. When index is given, it is replaced
// by the files written whole from entries of a ZIP and where those lie.
void extractArchive(const std::string& archive, const std::string& outDir,
                    const std::string* password, JobControl& job, unsigned threads = 0,
                    zip::SourceIndex* index = nullptr);
void extractOneEntry(const std::string& archive, const std::string& outDir,
                     const std::string& innerPath, JobControl& job);
}  // namespace detail

}  // namespace kestrow::archive
