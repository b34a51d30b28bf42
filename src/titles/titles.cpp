/*
 * Scans a folder for SFO files and appends a line for those that qualify to the title record.
 * TitleTool keeps scans from overlapping and reports to the view and dialogs; recordTitles walks
 * the folders and hands their file lists to fils123, which filters, reads and appends. The counter
 * and the list of passed-over files run through the whole scan, and the stop flag is polled
 * between files.
 */
#include "titles/titles.h"

#include "platform/path_rules.h"
#include "platform/program_folder.h"
#include "services/file_problem.h"
#include "services/folder_pick.h"
#include "services/fs.h"
#include "services/igb.h"
#include "services/records.h"

namespace kestrow::titles {

std::string recordLine(const sfo::SfoTail& tail) {
    return records::lineValue(text::iGBOrEmpty(tail.second)) + " = " +
           records::lineValue(text::iGBOrEmpty(tail.third));
}

bool fils123(const std::vector<std::string>& files, int& counter, const std::string& recordFile,
             platform::EventPump* events, const std::atomic<bool>* stop,
             std::vector<FileProblem>* passedOver) {
    for (const auto& file : files) {
        if (events) events->processEvents();
        // Tested after the events have run, since they may be what sets the flag. A stop returns
        // true; false is kept for a failed append.
        if (stop && *stop) return true;
        if (fs::upper(fs::lastChars(fs::fileName(file), 3)) != "SFO") continue;
        if (const std::string why = fs::passOverReason(file); !why.empty()) {
            if (passedOver) passedOver->push_back({file, fs::kWalkStep, why});
            continue;
        }
        // Counted before its values are read, so a file that adds no line still raises the total.
        ++counter;
        sfo::SfoTail tail = sfo::ReadSfoTail(file, 3);
        // A file that yields no values has an empty lastFirstByte: no line.
        if (text::iGBOrEmpty(tail.lastFirstByte) != "0") continue;
        if (!records::appendRecord(recordFile, recordLine(tail))) return false;
        // The line has been appended by now, so this entry is a note on a recorded file, not a
        // skipped one.
        if (const std::string cut = records::cutTitleNote(text::iGBOrEmpty(tail.third));
            passedOver && !cut.empty())
            passedOver->push_back({file, "记录", cut, true});
    }
    return true;
}

int recordTitles(const std::string& programFolder, const std::string& folder,
                 platform::EventPump* events, const std::atomic<bool>* stop,
                 std::vector<FileProblem>* passedOver) {
    const std::string record = programFolder + platform::kTitleRecord;
    int counter = 0;
    // Links to folders are followed; each real folder is read once.
    fs::VisitedFolders visited;
    visited.first(folder);
    for (const auto& s : fs::listFolders(folder, &visited, passedOver)) {
        for (const auto& t : fs::listFolders(s, &visited, passedOver))
            fils123(fs::listFiles(t), counter, record, events, stop, passedOver);
        fils123(fs::listFiles(s), counter, record, events, stop, passedOver);
    }
    fils123(fs::listFiles(folder), counter, record, events, stop, passedOver);
    // Runs after a stop too, so lines appended before it still reach the de-duplicated copy.
    records::DedupRecords(record, programFolder + platform::kTitleRecordDeduped);
    return counter;
}

TitleTool::TitleTool(std::string programFolder, platform::Platform& platform, TitleView& view)
    : programFolder_(std::move(programFolder)), platform_(platform), view_(view) {}

void TitleTool::pickAndScan(const std::string& startFolder) {
    if (running_) return;
    auto folder = paths::pickFolderOrComplain(*platform_.dialogs, startFolder);
    if (!folder) return;
    scan(*folder);
}

void TitleTool::scan(const std::string& folder) {
    // Events run during a scan, so a second call can arrive in the middle of one. It must return
    // before stop_ and problems_ are reset, as the running scan still uses both.
    if (running_) return;
    running_ = true;
    stop_ = false;
    view_.setRunning(true);
    problems_.clear();
    view_.setFolder(folder);
    int count = recordTitles(programFolder_, folder, platform_.pump, &stop_, &problems_);
    running_ = false;
    view_.setRunning(false);
    if (!problems_.empty()) {
        std::string list = problemSummary(problems_, "未记录");
        for (const auto& p : problems_)
            list += "\n" + platform::displayPath(p.file) + ": " + p.step + ": " + p.reason;
        platform_.dialogs->message(list);
    }
    platform_.dialogs->message(finalMessage(std::to_string(count) + kDone, stop_));
}

}  // namespace kestrow::titles
