#include "convert/batch.h"

#include <algorithm>
#include <set>

#include "archive/engines.h"
#include "archive/packages.h"
#include "convert/install_order.h"
#include "convert/space_check.h"
#include "convert/vpk_conversion.h"
#include "platform/program_folder.h"
#include "services/content_manager.h"
#include "services/fs.h"
#include "services/records.h"

namespace kestrow::convert {

ConversionDriver::ConversionDriver(std::string programFolder, platform::Platform& platform,
                                   ConversionView& view)
    : programFolder_(std::move(programFolder)), platform_(platform), view_(view) {}

void ConversionDriver::fils12374(const std::string& folder, int& total, bool archives,
                                 fs::VisitedFolders* visited, const std::set<std::string>* only) {
    fs::VisitedFolders own;
    if (!visited) {
        visited = &own;
        visited->first(folder);
    }
    // What the walk passes over is not counted (fils123 lists it).
    for (const auto& file : archive::walkFiles(folder))
        if (file.passOver.empty() && archive::isPackage(file.kind, archives) &&
            (!only || only->count(file.path)))
            ++total;
    for (const auto& sub : fs::listFolders(folder, visited))
        fils12374(sub, total, archives, visited, only);
}

namespace {

// Converts one file of the given kind and moves the batch's progress past it
// when it is one of the files the batch counted. archive: a single archive
// the batch was started on, converted as such.
void convertCounted(Batch& batch, const std::string& file, archive::FileKind kind, bool archive) {
    batch.fileShare = 0;
    batch.fileBytes = fs::fileSize(file).value_or(0);
    const std::size_t problemsBefore = batch.problems.size();
    if (archive)
        fils123456(batch, file, kind);
    else
        fils1234(batch, file, kind);
    // A file the stop cut short is not counted as handled.
    const bool interrupted = batch.cancel && batch.problems.size() > problemsBefore &&
                             isStopReason(batch.problems.back().reason);
    if (!interrupted && (archive || archive::isPackage(kind, batch.view.options().archives))) {
        if (batch.filesHandled < batch.total) ++batch.filesHandled;
        batch.bytesHandled += batch.fileBytes;
        if (batch.filesHandled < batch.total)
            batch.view.setProgress(batch.fraction(batch.bytesHandled));
        batch.view.setBytes(batch.bytesHandled, batch.bytesTotal);
    }
    batch.fileShare = 0;
}

// A file the batch was started on: converted, or passed over with its
// reason as the walk passes a package over that must not be opened.
void convertAlone(Batch& batch, const std::string& source, archive::FileKind kind) {
    batch.total = 1;
    batch.view.setCount("0/1");
    batch.view.setProgress(0);
    if (const std::string why = archive::passOverPackage(source); !why.empty())
        batch.problems.push_back({source, fs::kWalkStep, why});
    else
        convertCounted(batch, source, kind, kind != archive::FileKind::Vpk);
}

// A PSP save folder that does not exist is named before anything starts;
// Yes creates it, No starts nothing. True when the folder is there.
bool saveRootReady(platform::Dialogs& dialogs, const std::string& saveRoot) {
    if (const std::string why = fs::tooLongForSystem(saveRoot); !why.empty()) {
        dialogs.message("psp存档目录" + why + "，未开始转换");
        return false;
    }
    if (fs::isDir(saveRoot)) return true;
    if (fs::exists(saveRoot)) {
        dialogs.message("psp存档目录 " + saveRoot + " 不是文件夹，未开始转换");
        return false;
    }
    if (!dialogs.askYesNo("psp存档目录 " + saveRoot + " 不存在。\n要创建它并开始转换吗？", "提示",
                          true, platform::Icon::Question))
        return false;
    if (!fs::makeDirs(saveRoot) || !fs::isDir(saveRoot)) {
        dialogs.message("无法创建psp存档目录 " + saveRoot + "，未开始转换");
        return false;
    }
    return true;
}

}  // namespace

bool convertsAlone(archive::FileKind kind, bool archives) {
    if (archive::isArchiveKind(kind)) return archives;
    return kind == archive::FileKind::Vpk;
}

namespace {

// The packages that waited for game, converted right after it (listed as
// not started after a stop).
void convertWaiting(Batch& batch, const std::string& game) {
    auto it = batch.deferred.find(game);
    if (it == batch.deferred.end()) return;
    for (const auto& package : it->second) {
        if (!batch.waiting.erase(package)) continue;
        if (batch.cancel)
            batch.problems.push_back({package, kNotStartedStep, kNotStartedReason});
        else
            convertCounted(batch, package, archive::fileKindOf(package), false);
    }
}

// What a run that was killed while it moved a finished package to another
// disk leaves in the done folder: the partial copy under its work name
// (fs::moveByCopy), never the only copy, since the package is removed from
// its place only after its copy is whole and named. Each goes, with a note.
void removeInterruptedCopies(Batch& batch, const std::string& doneFolder) {
    if (!fs::isDir(doneFolder)) return;
    for (const auto& file : fs::listFiles(doneFolder))
        if (fs::isPartialCopyName(fs::fileName(file)) && fs::removeFile(file))
            batch.problems.push_back(
                {file, kMoveOutStep, "上次移动中断：已删除未复制完的文件", true});
}

}  // namespace

void ConversionDriver::fils123(Batch& batch, const std::string& folder) {
    for (const auto& file : archive::walkFiles(folder)) {
        // A batch from a preview: what it did not show is not touched.
        if (batch.only && !batch.only->count(file.path)) continue;
        const bool counted = archive::isPackage(file.kind, batch.view.options().archives);
        // A file that must not be opened (a FIFO would hold the batch up for
        // good) is never read; a package of the batch is listed with why.
        if (!file.passOver.empty()) {
            if (counted) batch.problems.push_back({file.path, fs::kWalkStep, file.passOver});
            continue;
        }
        if (batch.waiting.count(file.path)) continue;  // after its game
        // After a stop the walk goes on only to list what it never started.
        if (batch.cancel) {
            if (counted) batch.problems.push_back({file.path, kNotStartedStep, kNotStartedReason});
            continue;
        }
        convertCounted(batch, file.path, file.kind, false);
        convertWaiting(batch, file.path);
    }
    for (const auto& sub : fs::listFolders(folder, &batch.walked, &batch.problems))
        fils123(batch, sub);
}

bool ConversionDriver::running() const {
    std::lock_guard lock(batchMutex_);
    return batch_ != nullptr;
}

void ConversionDriver::stop() {
    std::lock_guard lock(batchMutex_);
    if (batch_) batch_->cancel = true;
}

void ConversionDriver::start(const std::vector<std::string>& shown) {
    if (running()) return;
    only_.emplace(shown.begin(), shown.end());
    start();
    only_.reset();
}

void ConversionDriver::start() {
    if (running()) return;
    auto& dialogs = *platform_.dialogs;
    ConversionOptions opt = view_.options();
    bool titleIdNames = opt.titleIdNames;
    if (opt.saveRoot.empty()) {
        dialogs.message("没有设置psp存档目录!");
        return;
    }
    if (opt.sourceFolder.empty()) {
        dialogs.message("没有设置vpk目录!");
        return;
    }
    const platform::WindowStyle style =
        opt.background ? platform::WindowStyle::Hidden : platform::WindowStyle::Normal;
    // "S/", "S/." and a relative path all name S: the done folder is formed
    // from that, beside the source, never inside it.
    const std::string source = fs::normalPath(opt.sourceFolder);
    if (const std::string why = fs::tooLongForSystem(source); !why.empty()) {
        dialogs.message(why);
        return;
    }
    bool single = fs::isFile(source);
    // A path that names nothing (two dropped folders run together, a folder
    // since moved) is said, as the health check says it.
    if (!single && !fs::isDir(source)) {
        dialogs.message("找不到 " + opt.sourceFolder);
        return;
    }

    const archive::FileKind kind = single ? archive::fileKindOf(source) : archive::FileKind::Other;
    if (single && !convertsAlone(kind, opt.archives)) {
        dialogs.message(" 不是vpk文件");
        return;
    }
    if (!batchMayStart(source, opt, platform_, view_)) return;

    if (!saveRootReady(dialogs, fs::normalPath(opt.saveRoot))) return;

    archive::EngineSetup engine(programFolder_, platform_);
    Batch batch{programFolder_, platform_, engine.runner(), engine.tool(), view_};
    batch.titleIdNames = titleIdNames;
    batch.toolWindowStyle = style;
    batch.singleFile = single;
    batch.hashPackages = hashPackages_;
    batch.intoContentManager = contentmanager::isSaveFolderPath(fs::normalPath(opt.saveRoot));
    auto& fileSystem = platform::freeSpaceOf(platform_);
    batch.caseSensitiveRoot = fileSystem.tellsCaseApart(fs::normalPath(opt.saveRoot));
    batch.rootHoldsNo4GiB =
        platform::holdsNoFileOf4GiB(fileSystem.kindOf(fs::normalPath(opt.saveRoot)));
    if (only_) batch.only = &*only_;
    batch.guard.protectSource(source);
    batch.walked.first(source);
    {
        std::lock_guard lock(batchMutex_);
        batch_ = &batch;
    }
    view_.setRunning(true);
    problems_.clear();
    converted_.clear();
    outcomes_.clear();
    view_.setProblems(problems_);  // the last batch's list goes
    removeInterruptedCopies(batch, doneFolderFor(source));

    if (single) {
        batch.bytesTotal = fs::fileSize(source).value_or(0);
        convertAlone(batch, source, kind);
    } else {
        convertFolder(batch, source, opt.archives);
    }
    finish(batch, single);
}

void ConversionDriver::convertFolder(Batch& batch, const std::string& source, bool archives) {
    fils12374(source, batch.total, archives, nullptr, batch.only);
    std::vector<std::string> packages;
    for (const auto& package : archive::batchPackages(source, archives))
        if (!batch.only || batch.only->count(package)) {
            batch.bytesTotal += fs::fileSize(package).value_or(0);
            packages.push_back(package);
        }
    // Games before their patches and add-on content.
    batch.deferred = deferredPackages(packages);
    for (const auto& [game, later] : batch.deferred)
        batch.waiting.insert(later.begin(), later.end());
    view_.setProgress(0);
    fils123(batch, source);
    // Those whose game the batch did not convert, in the walk's order.
    for (const auto& package : packages) {
        if (!batch.waiting.erase(package)) continue;
        if (batch.cancel)
            batch.problems.push_back({package, kNotStartedStep, kNotStartedReason});
        else
            convertCounted(batch, package, archive::fileKindOf(package), false);
    }
}

void ConversionDriver::finish(Batch& batch, bool single) {
    if (!batch.probeFolder.empty()) fs::removeTree(batch.probeFolder);
    const bool stopped = batch.cancel;
    // A stopped batch says so and shows how far it got; otherwise the status
    // is emptied and a single file shows how it went (1/1 or 0/1), a folder
    // total/total.
    view_.setStatus(stopped ? stoppedStatus(batch.filesHandled, batch.total) : std::string());
    records::DedupRecords(programFolder_ + platform::kConversionRecord,
                          programFolder_ + platform::kConversionRecordDeduped);
    std::string total = std::to_string(batch.total);
    if (stopped || single)
        view_.setCount(std::to_string(batch.doneCount) + "/" + total);
    else
        view_.setCount(total + "/" + total);
    view_.setProgress(stopped ? batch.fraction(batch.bytesHandled) : 1.0);
    problems_ = std::move(batch.problems);
    converted_ = std::move(batch.converted);
    toolNeverStarted_ =
        !batch.outcomes.empty() &&
        std::all_of(batch.outcomes.begin(), batch.outcomes.end(),
                    [&](const FileOutcome& o) { return batch.toolNotStarted.count(o.path) > 0; });
    outcomes_ = std::move(batch.outcomes);
    view_.setProblems(problems_);
    int done = batch.doneCount;
    stopped_ = stopped;
    {
        std::lock_guard lock(batchMutex_);
        batch_ = nullptr;
    }
    view_.setRunning(false);
    std::string message = finalMessage(std::to_string(done) + " 个vpk处理完成", stopped);
    // Into a content manager's folder: the handheld lists the new items
    // only after the content manager has read its folders again.
    if (done > 0 && batch.intoContentManager) message += "\n" + contentmanager::refreshLine(done);
    platform_.dialogs->message(message);
}

namespace {

// What became of a file, for its report row.
const char* outcomeOf(const FileOutcome& o, const report::FileProblems& p) {
    const bool stopped = std::any_of(p.failures.begin(), p.failures.end(),
                                     [](const FileProblem* f) { return isStopReason(f->reason); });
    if (stopped) return "已停止";
    if (!o.converted) return "未完成";
    return p.failures.empty() ? "已转换" : "已转换，有步骤未完成";
}

}  // namespace

std::vector<report::Row> reportRows(const std::vector<FileOutcome>& outcomes,
                                    const std::vector<FileProblem>& problems) {
    std::vector<report::Row> rows;
    std::set<std::string> started;
    std::vector<std::string> hashed;
    for (const auto& o : outcomes) {
        if (!started.insert(o.path).second) continue;
        report::Row r{o.path, o.titleId, o.title, o.category, o.appVer};
        const report::FileProblems p = report::problemsOf(o.path, problems);
        r.reasons = p.reasons;
        r.step = p.step;
        r.outcome = outcomeOf(o, p);
        const std::string lies = o.movedTo.empty() ? o.path : o.movedTo;
        // A converted package replaced since is not the one converted: its
        // size and hash are not given as the converted one's.
        if (o.converted && fs::identityOf(lies) != o.identity) {
            r.outcome = "已转换，但文件之后被替换";
            hashed.emplace_back();
            rows.push_back(std::move(r));
            continue;
        }
        if (auto size = fs::fileSize(lies)) r.size = std::to_string(*size);
        r.sha256 = o.sha256;
        // Not hashed during the batch: read where the package now lies.
        hashed.push_back(o.sha256.empty() ? lies : std::string());
        rows.push_back(std::move(r));
    }
    report::addHashes(rows, hashed);
    report::addUnstartedRows(rows, problems, started);
    return rows;
}

}  // namespace kestrow::convert
