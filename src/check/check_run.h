#pragma once
// A run of the health check over a source: the packages it names, checked
// two at a time on workers while the calling thread waits live, each verdict
// handed to the view in the order of the packages as soon as it is ready.
#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "check/package_check.h"
#include "services/file_problem.h"
#include "services/report.h"

namespace kestrow::platform {
class EventPump;
}

namespace kestrow::check {

// The window (or the command line standing in for it).
class CheckView {
public:
    virtual ~CheckView() = default;
    // The package being checked ("" when none).
    virtual void setStatus(const std::string&) {}
    // Progress of the run, 0..1.
    virtual void setProgress(double) {}
    // The package files' bytes checked of those to check, as they grow (for
    // speed and time left).
    virtual void setBytes(std::uint64_t /*done*/, std::uint64_t /*total*/) {}
    virtual void addVerdict(const Verdict& v) = 0;
    // The index-th verdict added (from 0) as it now reads: a later package
    // of its TITLE_ID has given it another warning.
    virtual void updateVerdict(std::size_t /*index*/, const Verdict& /*v*/) {}
};

// The step of a package the stop cut short.
inline constexpr const char* kCheckStep = "检查";

// What a run judges by besides the packages themselves.
struct CheckOptions {
    RuleOptions rules;
    // A save root whose games a package's TITLE_ID must not clash with; ""
    // for none.
    std::string saveRoot;
};

struct CheckSummary {
    int checked = 0;       // packages whose check ran to its end
    int withProblems = 0;  // of those, the ones with an error
    int withWarnings = 0;  // of those, the ones with a warning but no error
    bool stopped = false;
    // After a stop, in the order of the packages: those it cut short
    // (kCheckStep, kStopped) and those never started (kNotStartedStep).
    std::vector<FileProblem> unchecked;
};

// "N 个包检查完成，M 个有问题", then "，K 个有警告" when K > 0, after "已停止："
// (kStoppedPrefix) when the run was stopped.
std::string summaryLine(const CheckSummary& s);

// The packages of source: the file itself, or those of the folder and its
// subfolders walked as the conversion walks its source (VPKs; ZIP and RAR
// archives with archives on, later volumes of a set left to their first;
// links to folders followed, each real folder once). What the walk passes
// over without opening it (a FIFO named as a package, a folder whose path
// is too long) is added to passedOver with its reason, when that is given.
std::vector<std::string> packagesOf(const std::string& source, bool archives,
                                    std::vector<FileProblem>* passedOver = nullptr);

// The report rows of a run: each verdict (with the SHA-256 of its package),
// then what the run did not check.
std::vector<report::Row> reportRows(const std::vector<Verdict>& verdicts,
                                    const std::vector<FileProblem>& unchecked);

class CheckRun {
public:
    explicit CheckRun(platform::EventPump& pump) : pump_(pump) {}

    // Checks the packages. Returns when all are checked or the run
    // was stopped (the packages being checked then end early and are not
    // counted). A call while a run is going returns at once with nothing.
    // A package whose TITLE_ID another package of the run has (the earlier
    // one is named) or a game of the save root has gets a warning: on the
    // handheld both would install to one place.
    CheckSummary run(const std::vector<std::string>& packages, CheckView& view,
                     const CheckOptions& options = {}, unsigned threads = 0);
    void stop() { stop_ = true; }
    bool running() const { return running_; }

private:
    platform::EventPump& pump_;
    std::atomic<bool> stop_{false};
    bool running_ = false;
};

}  // namespace kestrow::check
