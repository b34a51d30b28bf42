#pragma once
// Archive work behind one interface with the four command forms: extract all,
// extract all with a password, extract one inner file without its folders, and
// add a folder or files to a ZIP. Two engines: libarchive in-process (the
// default) and the 7-Zip command line when the program folder's bin holds it.
// A job that could not do all it was asked (an entry that did not decompress,
// check or write whole; an archive that does not open; the tool reporting an
// error) ends as Failed, and lastError() says why in the words the user sees.
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/process.h"

namespace kestrow::filehash {
class SharedReadHash;
}

namespace kestrow::archive {

namespace zip {
class ZipArchive;
}

// Bytes done of bytes total of the running job; called on the waiting thread.
using ProgressObserver = std::function<void(std::uint64_t done, std::uint64_t total)>;

struct RunOptions {
    // Window style of a started tool.
    platform::WindowStyle style = platform::WindowStyle::Hidden;
    // The windowed 7-Zip (7zG); on Linux the same tool.
    bool windowedTool = false;
    // The conversion's extraction: after starting, Wait 700 ms and look up the
    // tool's window; hide it when hideWindow is set.
    bool lookUpWindow = false;
    bool hideWindow = false;
    // Set from another handler to stop the job: a tool process is ended, a
    // libarchive job stops between blocks and removes its partly written file.
    const std::atomic<bool>* cancel = nullptr;
    ProgressObserver progress;
    // The classification's command line writes the tool's name with a space
    // after it inside the quotes ("...7z.exe "); the tool runs the same.
    bool spaceAfterToolName = false;
    // The archive of the job, already open with its directory read and
    // checked, as the caller read it before (one open and one reading of
    // the directory for a whole conversion); nullptr: the job opens it.
    std::shared_ptr<zip::ZipArchive> opened;
    // The hash of the opened archive, offered every byte the extraction
    // reads of it (the in-process ZIP reader; other readers offer none and
    // the hash reads for itself). It outlives the call.
    filehash::SharedReadHash* seen = nullptr;
};

enum class Outcome {
    Ran,         // the job ran to its end (whatever it managed to do)
    NotStarted,  // the tool could not be started
    Cancelled,   // stopped through RunOptions::cancel
    Failed,      // ran, but left part of the work undone: see lastError()
};

class ArchiveTool {
public:
    virtual ~ArchiveTool() = default;

    // x: everything, with inner folders, into outDir (created); existing files
    // are overwritten.
    virtual Outcome extractAll(const std::string& archive, const std::string& outDir,
                               const RunOptions& opt) = 0;
    // x with -p: the same for an encrypted archive.
    virtual Outcome extractAllWithPassword(const std::string& archive, const std::string& password,
                                           const std::string& outDir, const RunOptions& opt) = 0;
    // e: the entry innerPath ("sce_sys/param.sfo", matched from the archive's top
    // whatever its case) alone, without its folders, into outDir (created). The
    // in-process engine names the file as innerPath's last name ("param.sfo");
    // 7-Zip uses the entry's own name and, on Linux, matches case-sensitively.
    virtual Outcome extractOne(const std::string& archive, const std::string& outDir,
                               const std::string& innerPath, const RunOptions& opt) = 0;
    // a -tzip: adds each source (a folder under its own name, or a file) to the
    // ZIP, creating it when absent.
    virtual Outcome addToZip(const std::string& zipFile, const std::vector<std::string>& sources,
                             const RunOptions& opt) = 0;

    // The engine's name, one word ("libarchive", "sevenzip"): the tests
    // name their runs of each engine by it.
    virtual const char* name() const = 0;

    // Lets go of archive where the engine holds it open for the data of the
    // files extracted from it: before the archive is removed, as Windows
    // takes an open file's name away only once it is closed. Nothing happens
    // when it holds none.
    virtual void letGo(const std::string& archive) { (void)archive; }

    // Why the last job ended as Failed (or could not start); "" after a job
    // that did all it was asked.
    const std::string& lastError() const { return error_; }

protected:
    std::string error_;
};

}  // namespace kestrow::archive
