#pragma once
// The in-process engine: extraction with libarchive (ZIP/VPK, RAR4, RAR5, 7z,
// encrypted ZIP), ZIP writing with our own parallel writer (zip_writer.h).
#include <string>
#include <vector>

#include "archive/archive_tool.h"
#include "archive/zip_writer.h"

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
    const char* name() const override { return "libarchive"; }
    void letGo(const std::string& archive) override;

private:
    platform::EventPump& pump_;
    // The files the last extraction wrote from a ZIP, with the source held
    // open: packing them again copies their compressed data when they prove
    // unchanged. Replaced by each extraction, so it holds one archive.
    zip::SourceIndex extracted_;
};

namespace detail {
class JobControl;

// The extraction work itself, run on the calling thread (the engine runs it
// on a worker). threads 0: one per core. When index is given, it is replaced
// by the files written whole from entries of a ZIP and where those lie.
// opened: the archive as the caller opened it (nullptr: opened here); seen:
// takes the bytes the ZIP reader reads (RunOptions::seen).
void extractArchive(const std::string& archive, const std::string& outDir,
                    const std::string* password, JobControl& job, unsigned threads = 0,
                    zip::SourceIndex* index = nullptr,
                    std::shared_ptr<zip::ZipArchive> opened = nullptr,
                    filehash::SharedReadHash* seen = nullptr);
void extractOneEntry(const std::string& archive, const std::string& outDir,
                     const std::string& innerPath, JobControl& job,
                     std::shared_ptr<zip::ZipArchive> opened = nullptr);
}  // namespace detail

}  // namespace kestrow::archive
