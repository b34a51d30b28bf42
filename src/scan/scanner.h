#pragma once
// The scanner window's logic: the scan button (pick, reset, scan, message),
// the reporting into the window (current file, count, list of modules with
// hits and the hit lines, deletion in the background), the list tidying after
// every file, the text shown for a clicked entry, and the two delete buttons.
#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "services/nid_scan.h"

namespace kestrow::scan {

inline constexpr const char* kScanning = "扫描中";
inline constexpr const char* kScanDone = "扫描完成";
inline constexpr const char* kContainsNids = "包含以下nid";

// List1: entries with a check box each, kept in the order they were added.
class EntryList {
public:
    virtual ~EntryList() = default;
    virtual int count() const = 0;
    virtual std::string text(int row) const = 0;
    virtual bool isChecked(int row) const = 0;
    virtual void add(const std::string& text) = 0;
    virtual void remove(int row) = 0;
    virtual void clear() = 0;
};

// A list held in memory (the command line, tests).
class MemoryEntryList : public EntryList {
public:
    struct Entry {
        std::string text;
        bool checked = false;
    };
    std::vector<Entry> entries;

    int count() const override { return static_cast<int>(entries.size()); }
    std::string text(int row) const override { return entries[row].text; }
    bool isChecked(int row) const override { return entries[row].checked; }
    void add(const std::string& text) override { entries.push_back({text, false}); }
    void remove(int row) override { entries.erase(entries.begin() + row); }
    void clear() override { entries.clear(); }
};

// The window's controls as the scan uses them. autoDelete is read at every
// module, so a change during a scan applies from the next module on.
class ScannerView {
public:
    virtual ~ScannerView() = default;
    virtual EntryList& list() = 0;                              // List1
    virtual bool autoDelete() = 0;                              // Check7
    virtual void setFolder(const std::string& text) = 0;        // Text1
    virtual void setStatus(const std::string& text) = 0;        // Text3
    virtual void setCurrentFile(const std::string& text) = 0;   // Text4
    virtual void setScannedCount(const std::string& text) = 0;  // Text5
    // Every pattern found, also those deleted in the background (optional).
    virtual void hitFound(const std::string& /*modulePath*/, const std::string& /*label*/) {}
    // Modules and bytes tested so far in this scan (optional).
    virtual void setScanned(int /*modules*/, std::uint64_t /*bytes*/) {}
    // The scan began (true) or ended (false), before its messages: a window
    // shows its start button off and its stop button on while it runs, and
    // not while the folder is being picked.
    virtual void setRunning(bool /*running*/) {}
};

// Removes every entry whose text an earlier entry already has, going from the
// last entry up; the first of equal entries stays where it is.
void tidyList(EntryList& list);

// Text2 for the entry at row (-1: none): the entry's text and "包含以下nid",
// then, for every line of hits that begins with the entry's text and "=",
// CR LF and the rest of the line (the label).
std::string clickText(const EntryList& list, int row, const std::string& hits);

class Scanner {
public:
    Scanner(platform::Platform& platform, ScannerView& view);

    // Command1: picks a folder (the dialog opens at startFolder) and scans it.
    // Refused while a scan runs.
    void pickAndScan(const std::string& startFolder = {});
    // The scan after the pick: resets the list, the count and the hits, shows
    // "扫描中", walks the folder, then empties the status and says "扫描完成".
    void scan(const std::string& folder);
    bool running() const { return running_; }
    // Ends the running scan before its next file; the scan then ends as usual.
    void stop() { stop_ = true; }

    // Command2: from the last entry up, deletes the file of every ticked entry
    // and removes the entry.
    void deleteTicked();
    // Command3: deletes the file of every entry, then empties the list.
    void deleteAll();
    // Text2 for a click on the entry at row.
    std::string clicked(int row) const;

    // ScanHits: CR LF + module path + "=" + label for every hit listed.
    std::string scanHits() const;
    int scannedCount() const { return scanned_; }

private:
    class Reporter;

    platform::Platform& platform_;
    ScannerView& view_;
    // The scan adds to hits_ while a click reads it (the window's thread).
    mutable std::mutex hitsMutex_;
    std::string hits_;
    int scanned_ = 0;
    std::uint64_t scannedBytes_ = 0;
    std::atomic<bool> running_{false};
    std::atomic<bool> stop_{false};
};

}  // namespace kestrow::scan
