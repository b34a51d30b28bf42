#include "convert/vpk_conversion.h"

#include "archive/archive_tool.h"
#include "archive/volumes.h"
#include "archive/zip_reader.h"
#include "convert/batch.h"
#include "convert/file_conversion.h"
#include "convert/install_list.h"
#include "convert/space_check.h"
#include "platform/path_rules.h"
#include "platform/program_folder.h"
#include "services/fs.h"
#include "services/manifest.h"
#include "services/nid_scan.h"
#include "services/transfer_rules.h"

namespace kestrow::convert {

namespace {

constexpr const char* kScanQuestionTitle = "发现敏感词是否删除vpk和解压文件？";
constexpr const char* kProbeEntry = "sce_sys/param.sfo";

}  // namespace

FileConversion::FileConversion(Batch& batch, std::string path, Layout layout, std::string kind)
    : batch_(batch),
      path_(std::move(path)),
      layout_(layout),
      kind_(std::move(kind)),
      problemsBefore_(batch.problems.size()),
      outcome_(batch.outcomes.size()) {
    fileName_ = fs::upper(fs::fileName(path_));
    batch.outcomes.push_back({path_});
    // The package as the batch takes it: only that is converted.
    for (const auto& file : sourceFiles()) taken_.emplace_back(file, fs::identityOf(file));
}

FileConversion::~FileConversion() { endHash(); }

void FileConversion::startHash() {
    if (!batch_.hashPackages) return;
    manifest::Job job;
    job.stop = &batch_.cancel;
    if (zip_) {
        try {
            sharedHash_ =
                std::make_unique<filehash::SharedReadHash>(zip_->fd(), zip_->fileSize(), job);
            hashedZip_ = zip_;
            return;
        } catch (...) {
            // No thread for it: hashed as below, or by the report later.
        }
    }
    hash_ = std::async(std::launch::async, [zip = zip_, path = path_, job] {
        return zip ? manifest::hashOpenFile(zip->fd(), job) : manifest::hashFile(path, job);
    });
}

void FileConversion::endHash() {
    if (sharedHash_) {
        batch_.outcomes[outcome_].sha256 = sharedHash_->result().value_or("");
        sharedHash_.reset();
        hashedZip_.reset();
    }
    if (!hash_.valid()) return;
    try {
        batch_.outcomes[outcome_].sha256 = hash_.get().value_or("");
    } catch (...) {
        // Out of memory on the hashing thread: the report hashes it later.
    }
}

void FileConversion::runVpk() {
    if (!fits() || !names() || !packageFolder() || !extract() || !packDlc() || !scanModules() ||
        !renameLinks() || !moveAside() || !installerLinkPart() || !copies() ||
        !installerGamePart() || !releasePackage() || !patch() || !installRules() || !record() ||
        !asTaken() || !moveToDoneFolder())
        return;
    finish();
}

void FileConversion::runArchive() {
    if (!fits() || !probe() || !names() || !packageFolder() || !extract()) return;
    if (layout_ == Layout::ArchiveTop) {
        if (!packDlc() || !scanModules() || !renameLinks() || !moveAside() ||
            !installerLinkPart() || !copies() || !installerGamePart() || !releasePackage() ||
            !patch() || !installRules() || !record())
            return;
    } else {
        if (!scanModules() || !renameLinks() || !moveAside() || !liftGame() || !packDlc() ||
            !installerLinkPart() || !copies() || !installerGamePart() || !releasePackage() ||
            !patch() || !installRules() || !record())
            return;
    }
    if (!asTaken() || !moveToDoneFolder()) return;
    finish();
}

ConversionOptions FileConversion::options() {
    ConversionOptions o = batch_.view.options();
    o.saveRoot = fs::normalPath(o.saveRoot);
    o.sourceFolder = fs::normalPath(o.sourceFolder);
    return o;
}

archive::RunOptions FileConversion::runOptions(platform::WindowStyle style) const {
    archive::RunOptions o;
    o.style = style;
    o.windowedTool = windowedTool_;
    o.cancel = &batch_.cancel;
    return o;
}

void FileConversion::problem(const std::string& step, const std::string& reason) {
    batch_.problems.push_back({path_, step, reason});
}

bool FileConversion::refused(const std::string& step, const std::string& reason) {
    if (batch_.cancel) return stopped(step);
    problem(step, reason);
    return !isVpk();
}

bool FileConversion::mayChange(const std::string& folder, const std::string& step) {
    if (!batch_.guard.guards(folder)) return true;
    problem(step, platform::displayPath(folder) +
                      " 是或包含本批的源文件夹、完成文件夹或源文件，未删除也未重命名");
    return false;
}

bool FileConversion::stopped(const std::string& step) {
    if (madePackageFolder_ && fs::exists(packageFolder_) && !batch_.guard.guards(packageFolder_) &&
        fs::removeTree(packageFolder_)) {
        problem(step, kStoppedAndRemoved);
        return false;
    }
    problem(step, kStopped);
    return false;
}

bool FileConversion::ran(archive::Outcome outcome, const std::string& step) {
    if (outcome == archive::Outcome::Cancelled || batch_.cancel) return stopped(step);
    if (outcome == archive::Outcome::NotStarted) {
        batch_.toolNotStarted.insert(path_);
        return refused(step, "无法启动压缩工具");
    }
    if (outcome == archive::Outcome::Failed) {
        problem(step, batch_.archiveTool.lastError());
        return !isVpk();
    }
    return true;
}

void FileConversion::removeIfEmpty() {
    for (const auto& folder : {gameFolder_, packageFolder_})
        if (fs::isDir(folder) && fs::listNames(folder).empty() && !batch_.guard.guards(folder))
            fs::removeTree(folder);
}

bool FileConversion::fits() {
    // A RAR archive (or set) is libarchive's to read; a VPK or ZIP is tried
    // as a ZIP (a RAR or 7z under such a name fails to open as one, and the
    // extraction then hands it to libarchive as before).
    if (kind_ != "RAR" && archive::passOverPackage(path_).empty())
        zip_ = archive::zip::ZipArchive::open(path_);
    startHash();
    if (!packageFits(path_, options(), batch_.platform, zip_.get())) {
        problem(kSpaceStep, kNoSpace);
        return false;
    }
    // A file FAT32 cannot hold would fail the extraction half-way.
    if (!batch_.rootHoldsNo4GiB) return true;
    for (const auto& e : packageContent(path_, zip_.get()).entries) {
        if (e.size < install::kTransferLimit || (!e.name.empty() && e.name.back() == '/')) continue;
        problem(kFileSystemStep, install::noRoomForLargeFile(e.name, e.size));
        return false;
    }
    return true;
}

bool FileConversion::probe() {
    const std::string staging = probeFolder();
    if (staging.empty()) {
        problem(kProbeStep, "无法在程序文件夹中创建临时文件夹");
        return false;
    }
    const std::string stagingSfo = staging + "/param.sfo";
    if (fs::exists(stagingSfo)) fs::removeFile(stagingSfo);
    archive::RunOptions o;
    o.style = platform::WindowStyle::Hidden;
    o.cancel = &batch_.cancel;
    o.opened = zip_;
    auto outcome = batch_.archiveTool.extractOne(path_, staging, kProbeEntry, o);
    if (outcome == archive::Outcome::Cancelled || batch_.cancel) return stopped(kProbeStep);
    layout_ = fs::isFile(stagingSfo) ? Layout::ArchiveTop : Layout::ArchiveNested;
    return true;
}

std::string FileConversion::probeFolder() {
    if (batch_.probeFolder.empty())
        batch_.probeFolder = fs::makeTempDir(batch_.programFolder + platform::kWorkFolderPrefix);
    return batch_.probeFolder;
}

bool FileConversion::names() {
    ConversionOptions o = options();
    saveRoot_ = o.saveRoot;
    windowedTool_ = o.use7zG;
    itemName_ = packageItemName(path_, isVpk() ? "VPK" : kind_);
    packageFolder_ = saveRoot_ + "/" + itemName_;
    gameFolder_ = packageFolder_ + "/" + itemName_;
    batch_.view.setStatus(fileName_ + "处理中");
    // An empty name (".vpk", "  .vpk") or a dot name ("...vpk") would make
    // the save root, or the folder above it, the package folder, which a
    // scan hit or the TITLE_ID renaming would then delete or move.
    if (itemName_.empty() || itemName_ == "." || itemName_ == "..") {
        problem(kNameStep, "无法由文件名得到文件夹名称");
        return false;
    }
    // An earlier package of this batch was converted into this folder:
    // extracting over it would mix the two games.
    if (const FileOutcome* other = convertedInto(packageFolder_)) {
        problem(kNameStep, sameFolderReason(other->path, packageFolder_));
        return false;
    }
    return true;
}

const FileOutcome* FileConversion::convertedInto(const std::string& folder) const {
    const std::string key = fs::comparablePath(folder);
    for (std::size_t i = 0; i < outcome_ && i < batch_.outcomes.size(); ++i) {
        const FileOutcome& o = batch_.outcomes[i];
        if (o.converted && fs::comparablePath(o.folder) == key) return &o;
    }
    return nullptr;
}

bool FileConversion::packageFolder() {
    if (fs::exists(packageFolder_)) return true;
    if (fs::makeDir(packageFolder_)) {
        madePackageFolder_ = true;
        return true;
    }
    return refused(kCreateFolderStep, "无法创建文件夹 " + platform::displayPath(packageFolder_));
}

bool FileConversion::extract() {
    // A VPK without entries holds no game: listed, not counted, nothing made.
    if (isVpk() && zip_ && zip_->directory().entries.empty()) {
        problem(kExtractStep, "压缩包中没有文件");
        removeIfEmpty();
        return false;
    }
    ConversionOptions o = options();
    archive::RunOptions ro = runOptions(batch_.toolWindowStyle);
    ro.lookUpWindow = true;
    ro.hideWindow = o.hideToolWindow;
    ro.progress = [this](std::uint64_t done, std::uint64_t total) {
        batch_.fileProgress(done, total);
    };
    // The engine takes the open package over (and keeps it as long as it
    // needs its data); this conversion lets go of it, so that a package
    // deleted on a scan hit is closed once the engine lets go too.
    ro.opened = std::move(zip_);
    ro.seen = sharedHash_.get();
    auto outcome = batch_.archiveTool.extractAll(path_, gameFolder_, ro);
    // An extraction that did not write every entry whole ends the
    // conversion of a VPK and of an archive alike: the later steps would
    // work on an incomplete game and report it as converted.
    if (outcome == archive::Outcome::Failed) {
        problem(kExtractStep, batch_.archiveTool.lastError());
        removeIfEmpty();  // nothing of a package that did not open stays
        return false;
    }
    if (!ran(outcome, kExtractStep)) return false;
    extractedNothing_ = fs::listNames(gameFolder_).empty();
    // An empty package is listed and not counted: there is no game.
    if (extractedNothing_ && isVpk()) {
        problem(kExtractStep, "压缩包中没有文件");
        removeIfEmpty();
        return false;
    }
    return true;
}

bool FileConversion::packDlc() {
    if (!options().zipDlc) return true;
    std::vector<std::string> names{"addcont", "addcont_plain", "addcont_mai"};
    if (layout_ == Layout::ArchiveNested) names.push_back("dlc");
    for (const auto& name : names) {
        const std::string folder = inGame(name);
        if (!fs::isDir(folder)) continue;
        const std::string zip = gameFolder_ + "/" + name + ".zip";
        auto outcome =
            batch_.archiveTool.addToZip(zip, {folder}, runOptions(platform::WindowStyle::Hidden));
        if (!ran(outcome, kPackDlcStep)) return false;
        // The folder goes only when its ZIP was written: a ZIP that could
        // not be written (or an older one left in place) must not take
        // the DLC with it.
        if (outcome != archive::Outcome::Ran) continue;
        if (!fs::isFile(zip)) {
            problem(kPackDlcStep, "无法写入 " + platform::displayPath(zip));
            continue;
        }
        if (!mayChange(folder, kPackDlcStep)) continue;
        if (!fs::removeTree(folder) &&
            !refused(kPackDlcStep, "无法删除文件夹 " + platform::displayPath(folder)))
            return false;
    }
    return true;
}

bool FileConversion::scanModules() {
    if (!options().scanModules) return true;
    scanReport_.clear();
    nid::ConversionScanReporter reporter(scanReport_, batch_.platform.pump, &batch_.cancel);
    nid::fils1236(gameFolder_, 0, reporter);
    if (batch_.cancel) return stopped(kScanStep);
    if (scanReport_.empty()) return true;
    if (!options().background &&
        !batch_.platform.dialogs->askYesNo(scanReport_ + "\r\n", kScanQuestionTitle, true,
                                           platform::Icon::None))
        return true;
    problem(kScanStep, "发现敏感词，已删除文件和解压文件夹");
    endHash();  // its reading ends before the package goes
    for (const auto& file : sourceFiles()) {
        batch_.archiveTool.letGo(file);
        fs::removeFile(file);
    }
    if (!fs::exists(packageFolder_)) return true;
    // A package folder that holds one of the batch's packages stays; the
    // game extracted into it goes all the same.
    std::string doomed = packageFolder_;
    if (!mayChange(packageFolder_, kScanStep)) {
        if (!fs::exists(gameFolder_) || batch_.guard.guards(gameFolder_)) return true;
        doomed = gameFolder_;
    }
    if (!fs::removeTree(doomed))
        return refused(kScanStep, "无法删除文件夹 " + platform::displayPath(doomed));
    return true;
}

bool FileConversion::renameLinks() {
    if (!options().renameLnk) return true;
    // A renamed link without its install list leaves a game the installer
    // cannot set up: without the template nothing is renamed, and the step
    // fails (the package is not moved out).
    const std::string tmpl = batch_.programFolder + platform::kInstallListTemplate;
    if (!fs::isFile(tmpl) && holdsLinkFiles(gameFolder_)) {
        problem(kRenameLinksStep,
                "找不到安装列表模板 " + platform::displayPath(tmpl) + "，未重命名lnk文件");
        return true;
    }
    fils1235({batch_.programFolder, gameFolder_}, gameFolder_, 0);
    if (batch_.cancel) return stopped(kRenameLinksStep);
    return true;
}

namespace {

// The part of name before the first occurrence of mark, with trailing spaces
// removed (and, where the system drops them from the names it makes, dots:
// fs::keptName); the whole name when mark is not in it.
std::string itemNameOf(const std::string& name, const std::string& mark) {
    std::string item = name.substr(0, name.find(mark));
    while (!item.empty() && item.back() == ' ') item.pop_back();
    return fs::keptName(std::move(item));
}

}  // namespace

std::string sameFolderReason(const std::string& other, const std::string& folder) {
    return "与本批的 " + fs::fileName(other) + " 使用同一文件夹 " + fs::fileName(folder) +
           "，不予转换，以免两个游戏混在一起；请改名后再转换";
}

std::string takenTitleIdFolderReason(const std::string& other, const std::string& titleId,
                                     const std::string& itemName) {
    return "文件夹 " + titleId + " 属于本批的 " + fs::fileName(other) + "，保留文件夹名 " +
           itemName;
}

std::string packageItemName(const std::string& path, const std::string& kind) {
    const std::string fileName = fs::upper(fs::fileName(path));
    std::string item = itemNameOf(fileName, "." + kind);
    // A multi-volume set is named without its volume number: GAME.PART1.RAR
    // gives GAME.
    if (kind != "VPK" && archive::volumeSet(path).files.size() > 1) {
        auto dot = item.rfind(".PART");
        if (dot != std::string::npos && dot + 5 < item.size() &&
            item.find_first_not_of("0123456789", dot + 5) == std::string::npos)
            item = itemNameOf(item.substr(0, dot), "\n");
    }
    return item;
}

std::string fils12351(const std::string& folder) {
    for (const auto& file : fs::listFiles(folder)) {
        std::string name = fs::upper(fs::fileName(file));
        if (name.size() >= 9 && name.compare(name.size() - 9, 9, "EBOOT.BIN") == 0) return folder;
    }
    std::string found;
    for (const auto& sub : fs::listFolders(folder))
        if (std::string inSub = fils12351(sub); !inSub.empty()) found = std::move(inSub);
    return found;
}

void fils1234(Batch& batch, const std::string& path) {
    fils1234(batch, path, archive::fileKindOf(path));
}

void fils1234(Batch& batch, const std::string& path, archive::FileKind kind) {
    // The count of items converted before this file.
    batch.view.setCount(std::to_string(batch.doneCount) + "/" + std::to_string(batch.total));

    if (archive::isArchiveKind(kind)) {
        if (batch.view.options().archives) fils123456(batch, path, kind);
        return;
    }
    if (kind != archive::FileKind::Vpk) return;
    if (batch.cancel) return;
    FileConversion(batch, path, Layout::Vpk).runVpk();
}

void fils123456(Batch& batch, const std::string& path, archive::FileKind kind) {
    if (batch.cancel) return;
    // A later volume of a multi-volume set is read with its first volume,
    // never on its own.
    if (kind == archive::FileKind::LaterVolume) {
        // Gone with its set when the first volume was moved aside.
        if (!fs::isFile(path)) return;
        const std::string first = archive::firstVolumeOf(path);
        if (!fs::isFile(first))
            batch.problems.push_back({path, kVolumeStep, "缺少第一个分卷 " + fs::fileName(first)});
        else if (batch.singleFile)
            batch.problems.push_back(
                {path, kVolumeStep,
                 "这是分卷压缩包的后续分卷，请选择第一个分卷 " + fs::fileName(first)});
        return;
    }
    FileConversion(batch, path, Layout::ArchiveNested, archive::kindMark(kind)).runArchive();
}

}  // namespace kestrow::convert
