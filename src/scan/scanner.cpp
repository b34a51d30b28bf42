/*
 * Runs a folder scan and turns its findings into view updates, hit lines and deletions. scan()
 * resets the state and gives nid::fils1236 a Reporter, whose callbacks write to the Scanner's
 * fields and the view. A listed hit is kept twice, its path as a list entry and path plus label in
 * hits_; clickText() joins the two again by path. hits_ is guarded by hitsMutex_, because a click
 * may read it during a scan.
 */
#include "scan/scanner.h"

#include <unordered_set>

#include "services/file_problem.h"
#include "services/folder_pick.h"
#include "services/fs.h"

namespace kestrow::scan {

void tidyList(EntryList& list) {
    std::unordered_set<std::string> seen;
    std::vector<int> repeats;
    for (int i = 0; i < list.count(); ++i)
        if (!seen.insert(list.text(i)).second) repeats.push_back(i);
    // The row numbers were gathered in rising order, so removing from the back keeps the remaining
    // ones valid: for A, B, A, A the repeats are 2 and 3, and row 3 goes before row 2.
    for (auto it = repeats.rbegin(); it != repeats.rend(); ++it) list.remove(*it);
}

std::string clickText(const EntryList& list, int row, const std::string& hits) {
    if (row < 0 || row >= list.count()) return kContainsNids;
    const std::string entry = list.text(row);
    std::string out = entry + kContainsNids;
    const std::string key = entry + "=";
    std::size_t start = 0;
    // hits opens with CR LF, so its first line is empty and matches nothing. The last line ends at
    // hits.size(), which puts start two past the end and stops the loop.
    while (start <= hits.size()) {
        std::size_t end = hits.find("\r\n", start);
        if (end == std::string::npos) end = hits.size();
        std::string_view line(hits.data() + start, end - start);
        // A hit line begins with its module's path; one that merely contains
        // the path belongs to another module whose path ends the same way.
        if (line.substr(0, key.size()) == key) out += "\r\n" + std::string(line.substr(key.size()));
        start = end + 2;
    }
    return out;
}

// What the walk's findings do to the window.
class Scanner::Reporter : public nid::ScanReporter {
public:
    explicit Reporter(Scanner& s) : s_(s) {}
    void processEvents() override {
        if (s_.platform_.pump) s_.platform_.pump->processEvents();
    }
    void beforeRead(const std::string& path) override { s_.view_.setCurrentFile(path); }
    void hit(const std::string& path, const std::string& label) override {
        s_.view_.hitFound(path, label);
        if (s_.view_.autoDelete()) return;
        // Added before the mutex is taken: the list may wait for the window's thread, which itself
        // takes hitsMutex_ in scanHits(), so holding it here could leave both waiting.
        s_.view_.list().add(path);
        std::lock_guard lock(s_.hitsMutex_);
        s_.hits_ += "\r\n" + path + "=" + label;
    }
    void moduleDone(const std::string& path, bool anyHit) override {
        // Measured before the module may be deleted; a size that cannot be read counts as 0.
        s_.scannedBytes_ += fs::fileSize(path).value_or(0);
        if (anyHit && s_.view_.autoDelete()) fs::removeFile(path);
        ++s_.scanned_;
        s_.view_.setScannedCount(std::to_string(s_.scanned_));
        s_.view_.setScanned(s_.scanned_, s_.scannedBytes_);
    }
    void afterFile(const std::string&) override { tidyList(s_.view_.list()); }
    bool stopRequested() override { return s_.stop_; }

private:
    Scanner& s_;
};

Scanner::Scanner(platform::Platform& platform, ScannerView& view)
    : platform_(platform), view_(view) {}

void Scanner::pickAndScan(const std::string& startFolder) {
    if (running_) return;
    auto folder = paths::pickFolderOrComplain(*platform_.dialogs, startFolder);
    if (!folder) return;
    scan(*folder);
}

void Scanner::scan(const std::string& folder) {
    if (running_) return;
    running_ = true;
    view_.setRunning(true);
    stop_ = false;
    view_.setFolder(folder);
    view_.list().clear();
    scanned_ = 0;
    scannedBytes_ = 0;
    view_.setScanned(0, 0);
    view_.setStatus(kScanning);
    {
        std::lock_guard lock(hitsMutex_);
        hits_.clear();
    }
    Reporter reporter(*this);
    nid::fils1236(folder, 0, reporter);
    // Read once, so the status and the final message agree even if stop() is called between them.
    const bool stopped = stop_;
    view_.setStatus(stopped ? kStopped : "");
    running_ = false;
    view_.setRunning(false);
    platform_.dialogs->message(
        stopped ? finalMessage("已扫描 " + std::to_string(scanned_) + " 个模块", true) : kScanDone);
}

std::string Scanner::clicked(int row) const { return clickText(view_.list(), row, scanHits()); }

// Returns a copy, so clickText() searches a snapshot without holding up the scan's next hit.
std::string Scanner::scanHits() const {
    std::lock_guard lock(hitsMutex_);
    return hits_;
}

void Scanner::deleteTicked() {
    EntryList& list = view_.list();
    for (int i = list.count() - 1; i >= 0; --i) {
        if (!list.isChecked(i)) continue;
        fs::removeFile(list.text(i));
        list.remove(i);
    }
}

void Scanner::deleteAll() {
    EntryList& list = view_.list();
    for (int i = 0; i < list.count(); ++i) fs::removeFile(list.text(i));
    list.clear();
}

}  // namespace kestrow::scan
