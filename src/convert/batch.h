#pragma once
// The conversion window's start button: input checks, counting, the walk over
// the source and the end of the batch (de-duplicated record, count, message).
#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>

#include "archive/packages.h"
#include "convert/conversion.h"
#include "services/report.h"

namespace kestrow::convert {

class ConversionDriver {
public:
    ConversionDriver(std::string programFolder, platform::Platform& platform, ConversionView& view);

    // Runs a batch as the start button does. A press while a batch runs is
    // refused: the running batch owns the counters and the archive tool.
    void start();
    // Runs a batch as start() does, over the files a preview showed and no
    // other: a file added to the source since is left alone.
    void start(const std::vector<std::string>& shown);
    bool running() const;
    // The next batches compute each package's SHA-256 while converting it,
    // for a report that will be written (FileOutcome::sha256).
    void hashPackages(bool on) { hashPackages_ = on; }
    // Stops the running batch: the current file ends as if its step had been
    // refused; the batch then ends as usual. Safe from another thread (the
    // window's, while the batch runs on its own).
    void stop();
    // True when the last batch was stopped (known before its view hears
    // setRunning(false)).
    bool stopped() const { return stopped_; }
    // Files that ended early in the last batch.
    const std::vector<FileProblem>& problems() const { return problems_; }
    // The package folders the last batch converted into, under their final
    // names (what a manifest of the batch lists).
    const std::vector<std::string>& converted() const { return converted_; }
    // What became of each file the last batch started, in order.
    const std::vector<FileOutcome>& outcomes() const { return outcomes_; }
    // True when the last batch started files and every one of them ended
    // because the archive tool could not be started: the tool is missing
    // or broken, not the packages.
    bool toolNeverStarted() const { return toolNeverStarted_; }

    // fils12374: counts the files a batch will convert under folder.
    // Adds the convertible files of folder and its subfolders to total. Links
    // to folders are followed, each real folder counted once (visited holds
    // the folders met so far; none starts a count of its own).
    // With only, just the files in it count.
    static void fils12374(const std::string& folder, int& total, bool archives,
                          fs::VisitedFolders* visited = nullptr,
                          const std::set<std::string>* only = nullptr);

private:
    // fils123: converts the files of folder, then walks its subfolders.
    void fils123(Batch& batch, const std::string& folder);
    // A source folder: counted, then walked, each game before what installs onto it.
    void convertFolder(Batch& batch, const std::string& source, bool archives);
    void finish(Batch& batch, bool single);

    std::string programFolder_;
    platform::Platform& platform_;
    ConversionView& view_;
    mutable std::mutex batchMutex_;  // batch_ as stop() and running() see it
    Batch* batch_ = nullptr;
    bool hashPackages_ = false;
    std::atomic<bool> stopped_{false};
    std::optional<std::set<std::string>> only_;  // the files of a batch started from a preview
    std::vector<FileProblem> problems_;
    std::vector<std::string> converted_;
    std::vector<FileOutcome> outcomes_;
    bool toolNeverStarted_ = false;
};

// True when a file of this kind, chosen on its own, is converted: a VPK, and
// with archives on a ZIP or RAR (a later volume stands for its set).
bool convertsAlone(archive::FileKind kind, bool archives);

// The report rows of a batch: each file it started (with the SHA-256 of
// the package where it now lies), then each file it listed without
// starting (passed over, never started).
std::vector<report::Row> reportRows(const std::vector<FileOutcome>& outcomes,
                                    const std::vector<FileProblem>& problems);

}  // namespace kestrow::convert
