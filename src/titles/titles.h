#pragma once
// The title record tool: every file whose name ends in "sfo" in a picked
// folder and the two folder levels below it is read with the tail reader; an
// application's param.sfo (its last value begins with "0", as VERSION does)
// adds the line TITLE_ID " = " TITLE to the save record.
#include <atomic>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "services/file_problem.h"
#include "services/sfo.h"

namespace kestrow::titles {

inline constexpr const char* kDone = " 个param.sfo记录完成";

// iGB of second, " = ", iGB of third; every CR LF and then every remaining
// LF becomes one space, so the record stays one line (a lone CR stays).
std::string recordLine(const sfo::SfoTail& tail);

// fils123: records the TITLE_ID and TITLE of the param.sfo files in a list.
// The files are scanned in the given order. Each file whose upper-cased
// name ends in "SFO" raises counter; an application's param.sfo appends its
// record line. When the record cannot be appended to, the rest of the files
// are not scanned and false comes back. events (may be null) runs between
// files. Such a file that is no regular file (a FIFO would hold the scan up
// for good) is neither opened nor counted but added to passedOver with its
// reason (fs::passOverReason), when that is given.
bool fils123(const std::vector<std::string>& files, int& counter, const std::string& recordFile,
             platform::EventPump* events, const std::atomic<bool>* stop = nullptr,
             std::vector<FileProblem>* passedOver = nullptr);

// The whole scan of a folder after it has been chosen: for each subfolder S,
// the files of each subfolder of S, then S's files; last the folder's own
// files. Links to folders are followed, each real folder read once. Then the
// de-duplicated copy is rebuilt. Returns the counter. When *stop turns true
// (between two files) no further file is read. What the scan passes over
// (fils123; a folder whose path is too long to enter) goes to passedOver.
int recordTitles(const std::string& programFolder, const std::string& folder,
                 platform::EventPump* events, const std::atomic<bool>* stop = nullptr,
                 std::vector<FileProblem>* passedOver = nullptr);

// The window's one box.
class TitleView {
public:
    virtual ~TitleView() = default;
    virtual void setFolder(const std::string& text) = 0;  // Text3
    // The scan began (true) or ended (false), before its messages: a window
    // shows its start button off and its stop button on while it runs, and
    // not while the folder is being picked.
    virtual void setRunning(bool) {}
};

// Command2: pick a folder, scan it, report the count.
class TitleTool {
public:
    TitleTool(std::string programFolder, platform::Platform& platform, TitleView& view);
    // Runs a scan of the picked folder (the dialog opens at startFolder).
    // Refused while a scan runs.
    void pickAndScan(const std::string& startFolder = {});
    // The same for a folder given directly (the command line).
    void scan(const std::string& folder);
    bool running() const { return running_; }
    // Ends the running scan before its next file; the de-duplication and the
    // message, which says that the scan was stopped, follow as usual.
    void stop() { stop_ = true; }
    // What the last scan passed over. A scan that passed something over
    // says so in a message of its own before its final message: the count
    // ("N 个文件未记录"), then a line "FILE: STEP: REASON" for each.
    const std::vector<FileProblem>& problems() const { return problems_; }

private:
    std::string programFolder_;
    platform::Platform& platform_;
    TitleView& view_;
    std::atomic<bool> running_{false};
    std::atomic<bool> stop_{false};  // set from the window's thread
    std::vector<FileProblem> problems_;
};

}  // namespace kestrow::titles
