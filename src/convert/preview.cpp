/*
 * Predicts what a batch would do with each package, without converting anything. planBatch checks
 * the options, lets a Planner walk the source and collect rows, then calls take, which looks into
 * the packages, orders them and settles each one's action and folder. Folders and TITLE_IDs are
 * claimed as the rows are planned, so an earlier package can push a later one into a clash or a
 * failure. The finished BatchPlan is what the functions at the end turn into report rows, a text
 * table and a summary line.
 */
#include "convert/preview.h"

#include <algorithm>
#include <map>
#include <optional>

#include "archive/package_peek.h"
#include "archive/volumes.h"
#include "convert/batch.h"
#include "convert/install_order.h"
#include "convert/source_guard.h"
#include "convert/vpk_conversion.h"
#include "platform/path_rules.h"
#include "services/igb.h"
#include "services/manifest.h"
#include "services/psf.h"
#include "services/sfo.h"
#include "services/text_util.h"
#include "services/throughput.h"
#include "services/transfer_rules.h"

namespace kestrow::convert {

namespace {

// The batch walk (ConversionDriver::fils123 and fils1234) told, not done.
class Planner {
public:
    Planner(const ConversionOptions& options, platform::Platform& platform,
            const std::atomic<bool>* stop)
        : opt_(options), stop_(stop) {
        saveRoot_ = fs::normalPath(options.saveRoot);
        source_ = fs::normalPath(options.sourceFolder);
        rootHoldsNo4GiB_ =
            platform::holdsNoFileOf4GiB(platform::freeSpaceOf(platform).kindOf(saveRoot_));
    }

    void planFolder(const std::string& folder) {
        if (stopped()) return;
        for (const auto& file : archive::walkFiles(folder)) {
            if (stopped()) return;
            if (!file.passOver.empty()) {
                // Only files the batch would have converted are worth a row; other files with a
                // problem are dropped silently.
                if (archive::isPackage(file.kind, opt_.archives))
                    passOver(file.path, fs::kWalkStep, file.passOver);
                continue;
            }
            planFile(file.path, file.kind, false);
        }
        std::vector<FileProblem> passed;
        const auto subs = fs::listFolders(folder, &walked_, &passed);
        // Folders that could not be listed get their rows before the walk goes down into the
        // others, so the rows follow the walk's order.
        for (auto& p : passed) passOver(p.file, p.step, p.reason);
        for (const auto& sub : subs) planFolder(sub);
    }

    // A file the batch meets: a VPK, or with archives on a ZIP or RAR (a
    // later volume only when its set cannot be read with it).
    void planFile(const std::string& path, archive::FileKind kind, bool single) {
        using archive::FileKind;
        if (archive::isArchiveKind(kind)) {
            if (!opt_.archives) return;
            if (kind == FileKind::LaterVolume) {
                if (!fs::isFile(path)) return;
                const std::string first = archive::firstVolumeOf(path);
                // Three outcomes for a later volume: without its first volume it gets a row saying
                // so; chosen on its own, it gets a row pointing to the first volume; met in a
                // folder walk, it gets none, because the first volume's row stands for the whole
                // set.
                if (!fs::isFile(first))
                    passOver(path, kVolumeStep, "缺少第一个分卷 " + fs::fileName(first));
                else if (single)
                    passOver(path, kVolumeStep,
                             "这是分卷压缩包的后续分卷，请选择第一个分卷 " + fs::fileName(first));
                return;
            }
        }
        if (kind != FileKind::Other) planPackage(path, archive::kindMark(kind));
    }

    // Enters the source itself in the record of visited folders that planFolder shares through its
    // recursion, so it has to be called before planFolder.
    void walked(const std::string& source) { walked_.first(source); }
    // The rows in the order the batch converts them: each package looked
    // into, ordered as install_order.h orders them, then planned in that
    // order, so the folders and TITLE_IDs go to whom the batch gives them.
    std::vector<PlannedPackage> take() {
        // Rows that were passed over keep an empty key. Without a TITLE_ID they wait for nothing
        // and hold their place in the order.
        std::vector<OrderKey> keys(rows_.size());
        for (auto& [row, job] : pending_) {
            // A stop ends only the looking. Packages already looked into are still planned below,
            // the rest are left out of the result.
            if (stopped()) break;
            job.peek = archive::peekPackage(rows_[row].path, job.kind == "VPK");
            keys[row] = {job.peek->facts.titleId.value_or(job.peek->facts.tailTitleId),
                         job.peek->facts.category.value_or("")};
        }
        std::vector<PlannedPackage> ordered;
        ordered.reserve(rows_.size());
        for (std::size_t i : installOrder(keys)) {
            PlannedPackage& p = rows_[i];
            if (auto job = pending_.find(i); job != pending_.end()) {
                if (!job->second.peek) continue;  // stopped before its look
                planInto(p, job->second.kind, *job->second.peek);
                if (opt_.moveOut && p.action != PlannedAction::Fail)
                    p.movedTo = doneFolderFor(source_);
            }
            ordered.push_back(std::move(p));
        }
        return ordered;
    }

private:
    bool stopped() const { return stop_ && stop_->load(); }

    // Adds a finished row without an entry in pending_; that absence is how take knows to hand it
    // on unchanged.
    void passOver(const std::string& path, const std::string& step, const std::string& why) {
        PlannedPackage p;
        p.path = path;
        p.size = fs::fileSize(path).value_or(0);
        p.action = PlannedAction::PassOver;
        p.step = step;
        p.detail = why;
        rows_.push_back(std::move(p));
    }

    // Clearing the folder keeps a failed package from showing a destination it will never get.
    // Callers return at once, so a failed package also claims no folder or TITLE_ID.
    static void fail(PlannedPackage& p, const std::string& step, const std::string& why) {
        p.action = PlannedAction::Fail;
        p.step = step;
        p.detail = why;
        p.folder.clear();
    }

    void planPackage(const std::string& path, const std::string& kind) {
        PlannedPackage p;
        p.path = path;
        // The size covers the whole volume set; a volume whose size cannot be read adds 0.
        for (const auto& volume : archive::volumeSet(path).files)
            p.size += fs::fileSize(volume).value_or(0);
        // rows_.size() is the index the next push_back will fill, so this line has to stay ahead
        // of it.
        pending_[rows_.size()] = {kind, std::nullopt};
        rows_.push_back(std::move(p));
    }

    // Runs the checks in a fixed order and the first failure decides the step and reason shown.
    // Only a package that passes them all reaches placeInto, where it claims its folder.
    void planInto(PlannedPackage& p, const std::string& kind, const archive::PackagePeek& peek) {
        const bool vpk = kind == "VPK";
        const std::string item = packageItemName(p.path, kind);
        // The names "." and ".." would make the item folder the save root itself or its parent.
        if (item.empty() || item == "." || item == "..")
            return fail(p, kNameStep, "无法由文件名得到文件夹名称");
        const std::string itemFolder = saveRoot_ + "/" + item;
        // The item folder must be free even when TITLE_ID names are on. If an earlier package
        // ended in the folder ABCD00001 through its TITLE_ID, a later ABCD00001.vpk fails here.
        if (const std::string* other = claimedBy(itemFolder))
            return fail(p, kNameStep, sameFolderReason(*other, itemFolder));
        p.unpacked = peek.unpackedBytes;
        if (!peek.why.empty()) return fail(p, kExtractStep, peek.why);
        // What the entry names, the package's format and its game say, by
        // the health check's own rules; a name the extraction refuses fails
        // the package.
        p.findings = peek.findings;
        if (!peek.nameError.empty()) return fail(p, kExtractStep, peek.nameError);
        if (vpk && peek.empty) return fail(p, kExtractStep, "压缩包中没有文件");
        if (!peek.gameFound)
            return fail(p, kFindGameStep, peek.empty ? "无法打开压缩包" : "压缩包中没有 EBOOT.BIN");
        p.icon0 = peek.icon0;
        p.categoryCode = peek.facts.category.value_or("");
        p.category = install::categoryName(p.categoryCode);
        p.appVer = peek.facts.appVer.value_or("");
        // Errors first, as the health check lists them.
        std::stable_sort(p.findings.begin(), p.findings.end(),
                         [](const install::Finding& a, const install::Finding& b) {
                             return a.grade < b.grade;
                         });
        if (vpk && peek.sfoRead && peek.sfo.empty()) return fail(p, kRecordStep, "param.sfo 为空");
        // Only the first file that is too large is named, though several may be.
        if (const auto large = install::filesOf4GiB(peek.gameFiles);
            rootHoldsNo4GiB_ && !large.empty())
            return fail(p, kFileSystemStep,
                        install::noRoomForLargeFile(large.front()->name, large.front()->size));
        announce(p, peek);
        std::string titleId;
        if (peek.sfoRead) {
            // TITLE_ID and TITLE for the row and the folder name come from the last strings of the
            // param.sfo, while category, version and handheld title come from peek.facts. The two
            // sources can differ. If the tail cannot be read, titleId stays empty.
            const sfo::SfoTail tail = sfo::readSfoTailBytes(peek.sfo, 3);
            if (tail.ok) {
                titleId = text::iGBOrEmpty(tail.second);
                p.titleId = titleId;
                p.title = text::iGBOrEmpty(tail.third);
            }
        }
        placeInto(p, item, titleId);
        // This falls back on the final folder name, so it must follow placeInto, which sets that
        // folder.
        if (p.handheldTitle.empty()) p.handheldTitle = fs::fileName(p.folder);
    }

    // What the content manager will list: the copy's TITLE when a sound
    // param.sfo is copied beside the game, and the item's files' sizes
    // (the game's, the copies'), hidden ones left out as it leaves them.
    static void announce(PlannedPackage& p, const archive::PackagePeek& peek) {
        const bool sound = peek.sfoRead && sfo::readPsfIndex(peek.sfo).ok();
        if (sound && peek.facts.title && !peek.facts.title->empty())
            p.handheldTitle = *peek.facts.title;
        for (const auto& f : peek.gameFiles) {
            if (f.name.front() == '.' || f.name.find("/.") != std::string::npos) continue;
            p.announced += f.size;
            const std::string upper = fs::upper(f.name);
            // These files are sent twice, once in the game and once as a copy beside it. With an
            // EBOOT.BIN of 100 bytes and an ICON0.PNG of 10, the total is 120. The whole path is
            // compared, so a file of the same name in another folder counts once.
            if (upper == "SCE_SYS/ICON0.PNG" || upper == "SCE_SYS/PIC0.PNG" ||
                (sound && upper == "SCE_SYS/PARAM.SFO"))
                p.announced += f.size;
        }
    }

    // The folder the package ends in: its item folder, or with TITLE_ID names
    // the TITLE_ID's unless another package of the batch holds that TITLE_ID
    // or that folder (a clash: the game keeps its item name).
    void placeInto(PlannedPackage& p, const std::string& item, const std::string& titleId) {
        const std::string itemFolder = saveRoot_ + "/" + item;
        p.folder = itemFolder;
        if (opt_.titleIdNames && fs::isPlainName(titleId)) {
            // emplace leaves an existing entry alone, so the first package with a TITLE_ID keeps
            // it. If A.vpk and B.vpk share ABCD00001, A gets the folder ABCD00001 and B is a clash
            // that stays in the folder B.
            auto [owner, first] = titleIds_.emplace(titleId, p.path);
            const std::string titleIdFolder = saveRoot_ + "/" + titleId;
            const std::string* other = claimedBy(titleIdFolder);
            if (!first && owner->second != p.path) {
                p.action = PlannedAction::Clash;
                p.detail = "与本批的 " + fs::fileName(owner->second) + " 的 TITLE_ID 相同（" +
                           titleId + "），保留文件夹名 " + item;
            } else if (other && titleIdFolder != itemFolder) {
                p.action = PlannedAction::Clash;
                p.detail = takenTitleIdFolderReason(*other, titleId, item);
            } else {
                p.folder = titleIdFolder;
            }
        }
        claim(p);
        // A clash keeps its action even when its item folder exists already, so the clash and its
        // reason are not overwritten by the replacement notice.
        if (p.action != PlannedAction::Clash && fs::exists(p.folder)) {
            p.action = PlannedAction::Replace;
            p.detail = "替换已有文件夹 " + platform::displayPath(p.folder);
        }
    }

    // The folders the batch's earlier packages end in, as the system
    // compares paths.
    void claim(const PlannedPackage& p) { folders_.emplace(fs::comparablePath(p.folder), p.path); }
    // Returns null when the folder is free. The pointer leads into folders_ and stays valid while
    // more folders are claimed, since std::map does not move its entries.
    const std::string* claimedBy(const std::string& folder) const {
        auto it = folders_.find(fs::comparablePath(folder));
        return it == folders_.end() ? nullptr : &it->second;
    }

    const ConversionOptions& opt_;
    const std::atomic<bool>* stop_;
    std::string saveRoot_, source_;
    bool rootHoldsNo4GiB_ = false;
    fs::VisitedFolders walked_;
    std::map<std::string, std::string> titleIds_;  // TITLE_ID -> the package whose name it is
    std::map<std::string, std::string> folders_;   // folder's key -> the package converted into it
    std::vector<PlannedPackage> rows_;
    // The rows of packages (not passed over) to plan, with their kind and,
    // once read, what their directory says.
    struct Pending {
        std::string kind;
        std::optional<archive::PackagePeek> peek;
    };
    // Keyed by index into rows_, so iterating it looks into the packages in the order the walk met
    // them.
    std::map<std::size_t, Pending> pending_;
};

}  // namespace

const char* actionWord(PlannedAction action) {
    switch (action) {
        case PlannedAction::New: return "新建";
        case PlannedAction::Replace: return "替换已有文件夹";
        case PlannedAction::Clash: return "冲突";
        case PlannedAction::Fail: return "将失败";
        case PlannedAction::PassOver: return "跳过";
    }
    return "";
}

// One error settles the grade at once, while a warning is only remembered because an error may
// still follow. Without either, the text says normal, even if lesser findings exist.
std::string gradeText(const PlannedPackage& p) {
    bool warning = false;
    for (const auto& f : p.findings) {
        if (f.grade == install::Grade::Error) return install::gradeWord(install::Grade::Error);
        warning = warning || f.grade == install::Grade::Warning;
    }
    return warning ? install::gradeWord(install::Grade::Warning) : "正常";
}

// An empty result means the package gets no grade, and planSummary relies on that. An error stands
// alone; milder grades carry the note that the data were not checked, since reading the data could
// still make them worse.
std::string checkedText(const PlannedPackage& p) {
    if (p.action == PlannedAction::Fail || p.action == PlannedAction::PassOver) return "";
    std::string grade = gradeText(p);
    if (grade == install::gradeWord(install::Grade::Error)) return grade;
    return grade + "（" + kDataUnchecked + "）";
}

// Ranks rise with severity: 1 normal, 2 warning, 3 error, 4 for packages that are not graded. It
// compares the words from gradeText, so both must keep taking them from gradeWord.
int gradeRank(const PlannedPackage& p) {
    if (p.action == PlannedAction::Fail || p.action == PlannedAction::PassOver) return 4;
    const std::string grade = gradeText(p);
    if (grade == install::gradeWord(install::Grade::Error)) return 3;
    if (grade == install::gradeWord(install::Grade::Warning)) return 2;
    return 1;
}

// A non-empty refusal means no plan was made and the other fields keep their defaults. The empty
// settings are tested before any path is normalised or looked up.
BatchPlan planBatch(const ConversionOptions& options, platform::Platform& platform,
                    const std::atomic<bool>* stop) {
    BatchPlan plan;
    if (options.saveRoot.empty()) {
        plan.refusal = "没有设置psp存档目录!";
        return plan;
    }
    if (options.sourceFolder.empty()) {
        plan.refusal = "没有设置vpk目录!";
        return plan;
    }
    const std::string source = fs::normalPath(options.sourceFolder);
    // The assignment stores the reason and the condition tests it; an empty string lets the plan
    // go on.
    if (plan.refusal = fs::tooLongForSystem(source); !plan.refusal.empty()) return plan;
    const bool single = fs::isFile(source);
    if (!single && !fs::isDir(source)) {
        plan.refusal = "找不到 " + platform::displayPath(options.sourceFolder);
        return plan;
    }
    Planner planner(options, platform, stop);
    if (single) {
        const archive::FileKind kind = archive::fileKindOf(source);
        if (!convertsAlone(kind, options.archives)) {
            plan.refusal = " 不是vpk文件";
            return plan;
        }
        planner.planFile(source, kind, true);
    } else {
        planner.walked(source);
        planner.planFolder(source);
    }
    plan.packages = planner.take();
    ConversionOptions normal = options;
    normal.saveRoot = fs::normalPath(options.saveRoot);
    // The estimate works from its own list of the source's packages, not from the planned rows, so
    // a stopped plan does not shorten that list. It gets a copy of the options because the save
    // root must be in normal form.
    plan.space = estimateBatch(archive::batchPackages(source, options.archives), normal, platform);
    return plan;
}

namespace {

// What the batch will say of the package, then the findings.
std::string reasonsOf(const PlannedPackage& p) {
    std::string text = p.step.empty() ? p.detail : p.step + "：" + p.detail;
    // One operand has to be a std::string, because the conditional yields a plain character
    // pointer and two of those cannot be added.
    if (!p.movedTo.empty())
        text += (text.empty() ? "" : "；") + std::string("转换后移到 ") +
                platform::displayPath(p.movedTo);
    for (const auto& f : p.findings) text += (text.empty() ? "" : "；") + install::shownFinding(f);
    return text;
}

// Uses the same two actions that checkedText and gradeRank single out; the three tests have to
// change together.
bool gradeApplies(const PlannedPackage& p) {
    return p.action != PlannedAction::PassOver && p.action != PlannedAction::Fail;
}

}  // namespace

std::vector<report::Row> planReportRows(const BatchPlan& plan) {
    std::vector<report::Row> rows;
    std::vector<std::string> paths;
    for (const auto& p : plan.packages) {
        // The braces fill the Row's leading fields by position, so this list depends on the order
        // in which Row declares them.
        report::Row r{p.path, p.titleId, p.title, p.category, p.appVer};
        r.size = std::to_string(p.size);
        r.outcome = actionWord(p.action);
        if (gradeApplies(p)) r.outcome += "（" + gradeText(p) + "）";
        r.step = p.step;
        r.reasons = reasonsOf(p);
        paths.push_back(p.path);
        rows.push_back(std::move(r));
    }
    // Hashing opens every listed file, failed and passed-over ones included, so this can take far
    // longer than building the rows. paths and rows grow together, which is why hashes[i] belongs
    // to rows[i]; a file that could not be hashed gets an empty field.
    const auto hashes = manifest::hashFiles(paths);
    for (std::size_t i = 0; i < hashes.size(); ++i) rows[i].sha256 = hashes[i].value_or("");
    return rows;
}

std::vector<std::string> planLines(const BatchPlan& plan) {
    std::vector<std::vector<std::string>> table{{"操作", "检查", "TITLE_ID", "TITLE", "类型",
                                                 "版本", "大小", "文件夹", "掌机显示", "传输大小",
                                                 "文件", "说明"}};
    for (const auto& p : plan.packages) {
        const bool listed = gradeApplies(p);
        // Each row needs exactly as many cells as the heading row, because widths is sized from
        // the heading and indexed by cell.
        table.push_back({actionWord(p.action), listed ? gradeText(p) : "", p.titleId, p.title,
                         p.category, p.appVer, sizeText(p.size),
                         p.folder.empty() ? "" : fs::fileName(p.folder),
                         listed ? p.handheldTitle : "", listed ? sizeText(p.announced) : "",
                         platform::displayPath(p.path), reasonsOf(p)});
    }
    std::vector<std::size_t> widths(table[0].size(), 0);
    // Widths are measured in display columns, since Chinese characters take more room than Latin
    // ones. All rows have to be measured before the first line is padded.
    for (const auto& row : table)
        for (std::size_t c = 0; c < row.size(); ++c)
            widths[c] = std::max(widths[c], text::displayWidth(row[c]));
    std::vector<std::string> lines;
    for (const auto& row : table) {
        std::string line;
        for (std::size_t c = 0; c < row.size(); ++c)
            line += c + 1 < row.size() ? text::padToWidth(row[c], widths[c]) + "  " : row[c];
        while (!line.empty() && line.back() == ' ') line.pop_back();
        lines.push_back(std::move(line));
    }
    return lines;
}

std::string planSummary(const BatchPlan& plan) {
    std::map<PlannedAction, int> counts;
    for (const auto& p : plan.packages) ++counts[p.action];
    std::string text = "预览：" + std::to_string(plan.packages.size()) + " 个包";
    std::string parts;
    // The fixed list sets the order of the parts, and actions that do not occur are skipped. Three
    // new packages and one failing give "预览：4 个包：3 个新建，1 个将失败".
    for (auto action : {PlannedAction::New, PlannedAction::Replace, PlannedAction::Clash,
                        PlannedAction::Fail, PlannedAction::PassOver}) {
        if (!counts[action]) continue;
        parts += (parts.empty() ? "" : "，") + std::to_string(counts[action]) + " 个" +
                 actionWord(action);
    }
    if (!parts.empty()) text += "：" + parts;
    text += "；需要 " + amountText(plan.space.needed, true);
    // When the free space is not known, this part is left out.
    if (plan.space.available) text += "，可用 " + amountText(*plan.space.available, false);
    if (!plan.space.fits()) text += "，空间不足";
    // What only the data tell (CRCs, what inflates) the preview did not read.
    if (std::any_of(plan.packages.begin(), plan.packages.end(),
                    [](const PlannedPackage& p) { return !checkedText(p).empty(); }))
        text += std::string("；") + kDataUnchecked + "：转换时才会发现的损坏，可先检查";
    return text;
}

}  // namespace kestrow::convert
