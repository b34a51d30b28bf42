#pragma once
// The classification window's logic: the start button with its checks, the
// walk over the VPK folder, and the classification of one VPK (fils1234):
// its sce_sys/param.sfo is extracted into the batch's own work folder,
// the tail reader gives the TITLE_ID, the hex text gives the two-character
// prefix of the CONTENT_ID, and the VPK is moved to
//     classification folder / prefix (or "无法分类") / TITLE_ID[_name] / NAME.VPK
// with the window's duplicate mode deciding when that file already exists.
#include <atomic>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/platform.h"
#include "services/file_problem.h"
#include "services/fs.h"
#include "services/report.h"
#include "services/sfo.h"

namespace kestrow::archive {
class ArchiveTool;
}

namespace kestrow::classify {

inline constexpr const char* kInnerParamSfo = "sce_sys/param.sfo";

inline constexpr const char* kUnclassified = "无法分类";
// The duplicate modes of Combo1, in the order the window lists them.
inline constexpr const char* kKeepDuplicates = "不操作";
inline constexpr const char* kDeleteDuplicates = "删除重复";
inline constexpr const char* kRenameDuplicates = "重命名重复";

// One duplicate mode: the text the window's Combo1 lists (and the
// classification compares the mode with) and the word of the command line's
// --duplicates that chooses it. The window lists, the command line takes and
// its usage text names the rows in this order; the first is the default.
struct DuplicateModeRow {
    const char* caption;
    const char* word;
};
inline constexpr DuplicateModeRow kDuplicateModeRows[] = {
    {kKeepDuplicates, "keep"},
    {kDeleteDuplicates, "delete"},
    {kRenameDuplicates, "rename"},
};

inline constexpr const char* kNoClassFolder = "没有设置选择vpk分类目录!";
inline constexpr const char* kNoVpkFolder = "没有设置vpk目录!";
inline constexpr const char* kNotVpk = " 不是vpk文件";
inline constexpr const char* kDone = " 个vpk处理完成";

// The window (or the command line standing in for it). Every read happens at
// the moment the classification uses the value, so a change made during a
// batch applies from the next file on.
class ClassificationView {
public:
    virtual ~ClassificationView() = default;
    virtual std::string classificationFolder() = 0;         // Text1
    virtual std::string vpkSource() = 0;                    // Text3: a folder or one VPK
    virtual std::string duplicateMode() = 0;                // Combo1 text
    virtual bool useLookupTable() = 0;                      // Check1
    virtual void setProgress(const std::string& text) = 0;  // Text2
    // Share of the batch done, 0..1 (the progress bar); optional.
    virtual void setFraction(double) {}
    // The VPK files the batch left where they were because a step failed,
    // shown before its final message; optional.
    virtual void setProblems(const std::vector<FileProblem>&) {}
    // The batch began (true) or ended (false), before its final message: a
    // window shows its start button off and its stop button on while it
    // runs, and not before, so a check that refuses the start leaves it idle.
    virtual void setRunning(bool) {}
};

// What the window shows when it opens: the saved folders that still exist.
struct ClassificationSettings {
    std::string classificationFolder;  // Text1, from "msys2="
    std::string vpkSource;             // Text3, from "sdk="
};
ClassificationSettings loadClassificationSettings(const std::string& programFolder);

// The four hex digits after the first category marker: "67640000" (gd) is
// looked for first, then "67700000" (gp); the search runs character by
// character over the hex text. Fewer than four digits come back when the text
// or the next occurrence of the same marker comes sooner. "0000" when neither
// marker occurs.
std::string prefixHex(std::string_view hexText);

// The name the lookup table's text gives titleId: the text after the first
// occurrence of titleId + "=" up to the next CR LF, the next occurrence of the
// key or the end. nullopt when the key does not occur.
std::optional<std::string> lookUpName(std::string_view tableText, const std::string& titleId);
// The table's text as the classification searches it: its lines (GBK on disk)
// joined with CR LF. nullopt when the file cannot be read.
std::optional<std::string> readLookupTable(const std::string& file);
// "/", "\", ":", "|", "？", "?", "*", "<", ">" and '"' each replaced by a space.
std::string replaceForbidden(std::string_view name);

class ClassificationDriver {
public:
    ClassificationDriver(std::string programFolder, platform::Platform& platform,
                         ClassificationView& view);

    // The start button. A press while a batch runs is refused.
    void start();
    bool running() const { return running_; }
    // Stops the running batch: the current file stays where it is and is not
    // counted; the batch then ends as usual with its message.
    void stop() { stop_ = true; }
    // Files handled by the running or the last batch.
    int processedCount() const { return count_; }
    // Files the last batch left where they were, with the step and the reason.
    const std::vector<FileProblem>& problems() const { return problems_; }
    // The report rows of the last batch: each VPK it started (with the
    // SHA-256 of the package where it now lies), then those it never started.
    std::vector<report::Row> reportRows() const;

private:
    // fils123: classifies the VPKs of folder, then walks its subfolders.
    void fils123(archive::ArchiveTool* tool, const std::string& folder);
    // fils1234: classifies one VPK by the TITLE_ID of its param.sfo.
    void fils1234(archive::ArchiveTool* tool, const std::string& path);
    void place(const std::string& path, const std::string& fileName);
    // The batch's start, and each package's move (toMove) into root: the
    // first time root is met, what an interrupted run left in it is
    // finished unless the last run marked it settled; before the first move
    // into it the run marks it as being worked on.
    void enterTree(const std::string& root, bool toMove);
    // The batch's end: each classification folder it moved into is marked
    // settled unless something is left half-moved or another run is at it.
    void leaveTrees();
    void finishInterruptedMoves(const std::string& root);
    void finishInterruptedMove(const std::string& file);
    // The title folder the package belongs in (made with its class folder);
    // empty, with the problem noted, when its names cannot be folder names.
    std::string titleFolderFor(const std::string& path, const sfo::SfoTail& tail);
    // The package meets a file of its name at target: delete, number or keep.
    void noteSharedTitleId(const std::string& path, const std::string& target,
                           const std::string& titleFolder);
    void placeDuplicate(const std::string& path, const std::string& target,
                        const std::string& titleFolder, const std::string& fileName);
    void problem(const std::string& path, const std::string& step, const std::string& reason) {
        problems_.push_back({path, step, reason});
    }

    std::string programFolder_;
    platform::Platform& platform_;
    ClassificationView& view_;
    std::atomic<bool> running_{false};
    int count_ = 0;
    std::atomic<bool> stop_{false};
    int total_ = 0;              // VPK files the batch found when it started
    int handled_ = 0;            // of those, handled so far
    std::string workFolder_;     // this batch's folder for the extracted param.sfo
    fs::VisitedFolders walked_;  // the real folders the walk has met
    std::vector<FileProblem> problems_;
    struct Tree {
        std::string root, runMark;  // the classification folder, this run's mark in it
        bool entered;               // a move into it was begun
    };
    std::vector<Tree> trees_;  // the classification folders this batch entered
    bool unsettled_ = false;   // a package is left under a work name
    // Each VPK the batch started: its TITLE_ID and what became of it.
    struct Filed {
        std::string path, titleId, result;
        std::optional<std::uint64_t> size;
    };
    std::vector<Filed> filed_;
};

}  // namespace kestrow::classify
