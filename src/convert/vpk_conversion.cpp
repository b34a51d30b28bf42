#include "convert/vpk_conversion.h"

#include <algorithm>

#include "archive/archive_tool.h"
#include "archive/volumes.h"
#include "archive/zip_reader.h"
#include "convert/batch.h"
#include "convert/install_list.h"
#include "convert/space_check.h"
#include "platform/program_folder.h"
#include "services/fs.h"
#include "services/igb.h"
#include "services/install_rules.h"
#include "services/nid_scan.h"
#include "services/records.h"
#include "services/sfo.h"

namespace kestrow::convert {

namespace {

constexpr const char* kScanQuestionTitle = "发现敏感词是否删除vpk和解压文件？";
constexpr const char* kProbeEntry = "sce_sys/param.sfo";
// Numbered names tried in the done folder before the move is refused.
constexpr int kMaxNumberedNames = 100000;

enum class Layout { Vpk, ArchiveTop, ArchiveNested };

// One file's conversion, step by step. A step returns false when the
// conversion of this file ends there.
class FileConversion {
public:
    // kind: "ZIP" or "RAR" for an archive, unused for a VPK.
    FileConversion(Batch& batch, std::string path, Layout layout, std::string kind = {})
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

    void runVpk() {
        if (!fits() || !names() || !packageFolder() || !extract() || !packDlc() || !scanModules() ||
            !renameLinks() || !moveAside() || !installerLinkPart() || !copies() ||
            !installerGamePart() || !patch() || !installRules() || !record() || !asTaken() ||
            !moveToDoneFolder())
            return;
        finish();
    }

    void runArchive() {
        if (!fits() || !probe() || !names() || !packageFolder() || !extract()) return;
        if (layout_ == Layout::ArchiveTop) {
            if (!packDlc() || !scanModules() || !renameLinks() || !moveAside() ||
                !installerLinkPart() || !copies() || !installerGamePart() || !patch() ||
                !installRules() || !record())
                return;
        } else {
            if (!scanModules() || !renameLinks() || !moveAside() || !liftGame() || !packDlc() ||
                !installerLinkPart() || !copies() || !installerGamePart() || !patch() ||
                !installRules() || !record())
                return;
        }
        if (!asTaken() || !moveToDoneFolder()) return;
        finish();
    }

private:
    bool isVpk() const { return layout_ == Layout::Vpk; }

    // The window's options, its two paths normalised as the batch's source was.
    ConversionOptions options() {
        ConversionOptions o = batch_.view.options();
        o.saveRoot = fs::normalPath(o.saveRoot);
        o.sourceFolder = fs::normalPath(o.sourceFolder);
        return o;
    }

    archive::RunOptions runOptions(platform::WindowStyle style) const {
        archive::RunOptions o;
        o.style = style;
        o.windowedTool = windowedTool_;
        o.cancel = &batch_.cancel;
        return o;
    }

    void problem(const std::string& step, const std::string& reason) {
        batch_.problems.push_back({path_, step, reason});
    }

    // A step the file system refused: the VPK conversion ends there; the
    // archive conversion passes over it. Either way it is listed. A stopped
    // batch ends either.
    bool refused(const std::string& step, const std::string& reason) {
        if (batch_.cancel) return stopped(step);
        problem(step, reason);
        return !isVpk();
    }

    // True when a step may remove or rename folder: it is not, and does not
    // hold, the batch's source, its done folder or one of its packages.
    // Otherwise the step is skipped and listed, and the conversion goes on.
    bool mayChange(const std::string& folder, const std::string& step) {
        if (!batch_.guard.guards(folder)) return true;
        problem(step, folder + " 是或包含本批的源文件夹、完成文件夹或源文件，未删除也未重命名");
        return false;
    }

    // A stop ends the conversion. A package folder this conversion made goes
    // with it, whatever the steps before the stop put in it: a stopped
    // package leaves no half-made game in the save root. One that was there
    // before keeps its content (the extraction staged its own).
    bool stopped(const std::string& step) {
        if (madePackageFolder_ && fs::exists(packageFolder_) &&
            !batch_.guard.guards(packageFolder_) && fs::removeTree(packageFolder_)) {
            problem(step, kStoppedAndRemoved);
            return false;
        }
        problem(step, kStopped);
        return false;
    }

    // The outcome of an archive job: false when the conversion ends. A job
    // that left part of its work undone is always listed with its reason;
    // the VPK conversion ends there, the archive conversion passes over it.
    bool ran(archive::Outcome outcome, const std::string& step) {
        if (outcome == archive::Outcome::Cancelled || batch_.cancel) return stopped(step);
        if (outcome == archive::Outcome::NotStarted) return refused(step, "无法启动压缩工具");
        if (outcome == archive::Outcome::Failed) {
            problem(step, batch_.archiveTool.lastError());
            return !isVpk();
        }
        return true;
    }

    // The package folders this conversion made, when nothing is in them.
    void removeIfEmpty() {
        for (const auto& folder : {gameFolder_, packageFolder_})
            if (fs::isDir(folder) && fs::listNames(folder).empty() && !batch_.guard.guards(folder))
                fs::removeTree(folder);
    }

    // The package's files: the file itself, or every volume of a
    // multi-volume set.
    std::vector<std::string> sourceFiles() const { return archive::volumeSet(path_).files; }

    // A fixed name inside extracted content, found whatever its case.
    std::string inGame(std::string_view rel) const { return fs::findInFolder(gameFolder_, rel); }

    // Before anything is extracted: the package still fits on the save
    // root's file system.
    bool fits() {
        if (packageFits(path_, options(), batch_.platform)) return true;
        problem(kSpaceStep, kNoSpace);
        return false;
    }

    // Layout probe: the archive's top-level param.sfo, extracted into the
    // batch's own folder below the program folder, decides the layout. The
    // probe always uses the console tool.
    bool probe() {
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
        auto outcome = batch_.archiveTool.extractOne(path_, staging, kProbeEntry, o);
        if (outcome == archive::Outcome::Cancelled || batch_.cancel) return stopped(kProbeStep);
        layout_ = fs::isFile(stagingSfo) ? Layout::ArchiveTop : Layout::ArchiveNested;
        return true;
    }

    // This batch's own folder for the probe, made at its first archive and
    // removed when the batch ends: runs on one program folder never read each
    // other's probe.
    std::string probeFolder() {
        if (batch_.probeFolder.empty())
            batch_.probeFolder =
                fs::makeTempDir(batch_.programFolder + platform::kWorkFolderPrefix);
        return batch_.probeFolder;
    }

    // Names: the item name, the package and game folders of this file.
    bool names() {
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

    // The earlier file of this batch converted into folder (paths compared
    // as the system compares them); null when none was.
    const FileOutcome* convertedInto(const std::string& folder) const {
        const std::string key = fs::comparablePath(folder);
        for (std::size_t i = 0; i < outcome_ && i < batch_.outcomes.size(); ++i) {
            const FileOutcome& o = batch_.outcomes[i];
            if (o.converted && fs::comparablePath(o.folder) == key) return &o;
        }
        return nullptr;
    }

    // Package folder: made one level below the save root.
    bool packageFolder() {
        if (fs::exists(packageFolder_)) return true;
        if (fs::makeDir(packageFolder_)) {
            madePackageFolder_ = true;
            return true;
        }
        return refused(kCreateFolderStep, "无法创建文件夹 " + packageFolder_);
    }

    // Extraction: the whole package into the game folder, overwriting.
    bool extract() {
        // A VPK without entries holds no game: listed, not counted, nothing made.
        if (isVpk() && archive::zip::readAsZip(path_))
            if (auto zip = archive::zip::ZipArchive::open(path_);
                zip && zip->directory().entries.empty()) {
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

    // DLC packing: each DLC folder packed into a ZIP of its name, then removed.
    bool packDlc() {
        if (!options().zipDlc) return true;
        std::vector<std::string> names{"addcont", "addcont_plain", "addcont_mai"};
        if (layout_ == Layout::ArchiveNested) names.push_back("dlc");
        for (const auto& name : names) {
            const std::string folder = inGame(name);
            if (!fs::isDir(folder)) continue;
            const std::string zip = gameFolder_ + "/" + name + ".zip";
            auto outcome = batch_.archiveTool.addToZip(zip, {folder},
                                                       runOptions(platform::WindowStyle::Hidden));
            if (!ran(outcome, kPackDlcStep)) return false;
            // The folder goes only when its ZIP was written: a ZIP that could
            // not be written (or an older one left in place) must not take
            // the DLC with it.
            if (outcome != archive::Outcome::Ran) continue;
            if (!fs::isFile(zip)) {
                problem(kPackDlcStep, "无法写入 " + zip);
                continue;
            }
            if (!mayChange(folder, kPackDlcStep)) continue;
            if (!fs::removeTree(folder) && !refused(kPackDlcStep, "无法删除文件夹 " + folder))
                return false;
        }
        return true;
    }

    // Module scan: the scan, the question, and the deletion on a hit.
    bool scanModules() {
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
        if (!fs::removeTree(doomed)) return refused(kScanStep, "无法删除文件夹 " + doomed);
        return true;
    }

    // Link renaming: link files renamed, install lists written into the game
    // folder.
    bool renameLinks() {
        if (!options().renameLnk) return true;
        // A renamed link without its install list leaves a game the
        // installer cannot set up: without the template nothing is renamed,
        // and the step fails (the package is not moved out).
        const std::string tmpl = batch_.programFolder + platform::kInstallListTemplate;
        if (!fs::isFile(tmpl) && holdsLinkFiles(gameFolder_)) {
            problem(kRenameLinksStep, "找不到安装列表模板 " + tmpl + "，未重命名lnk文件");
            return true;
        }
        fils1235({batch_.programFolder, gameFolder_}, gameFolder_, 0);
        if (batch_.cancel) return stopped(kRenameLinksStep);
        return true;
    }

    // Move aside: with moveOut, the package leaves for the done folder, but only once
    // its conversion has succeeded (moveToDoneFolder, at the end). Here a
    // package that is gone already (deleted on a scan hit) fails the move.
    bool moveAside() {
        moveOut_ = options().moveOut;
        if (!moveOut_ || fs::isFile(path_)) return true;
        return refused(kMoveOutStep, "文件已不在原处");
    }

    // The package is still the one the batch took: each of its files that
    // is there has the size, time and identity it had (one deleted on a
    // scan hit is no replacement). One replaced or rewritten meanwhile was
    // not what the conversion read, or not all of it: the conversion ends,
    // the folder it made goes, and the package stays where it is.
    bool asTaken() {
        const bool same = std::all_of(taken_.begin(), taken_.end(), [](const auto& t) {
            return !fs::exists(t.first) || fs::identityOf(t.first) == t.second;
        });
        if (same) return true;
        if (madePackageFolder_ && fs::exists(packageFolder_) &&
            !batch_.guard.guards(packageFolder_) && fs::removeTree(packageFolder_))
            problem(kReplacedStep, std::string(kReplacedReason) + "，未完成的文件夹已删除");
        else
            problem(kReplacedStep, kReplacedReason);
        return false;
    }

    // A step of this file's conversion failed: a problem that is not a note
    // has been listed.
    bool failedAStep() const {
        return std::any_of(batch_.problems.begin() + static_cast<std::ptrdiff_t>(problemsBefore_),
                           batch_.problems.end(), [](const FileProblem& p) { return !p.note; });
    }

    // Where file goes in the done folder: its upper-cased NAME, or NAME_0.vpk,
    // NAME_1.vpk, ... (an archive's kind in place of vpk) when that is taken;
    // "" when no numbered name is free.
    std::string doneTarget(const std::string& doneFolder, const std::string& file) const {
        const std::string name = fs::upper(fs::fileName(file));
        std::string target = doneFolder + "/" + name;
        if (!fs::exists(target)) return target;
        const std::string suffix = isVpk() ? ".vpk" : "." + kind_;
        for (int n = 0; n < kMaxNumberedNames; ++n) {
            target = doneFolder + "/" + name + "_" + std::to_string(n) + suffix;
            if (!fs::exists(target)) return target;
        }
        return {};
    }

    // The package moved into the done folder (doneTarget). Only a conversion
    // without a listed problem moves its package; one that failed a step
    // leaves it in place for another try.
    bool moveToDoneFolder() {
        if (!moveOut_) return true;
        const bool failed = failedAStep();
        if (failed || extractedNothing_) {
            if (fs::isFile(path_))
                problem(kMoveOutStep, failed ? "转换未全部完成，文件留在原处"
                                             : "没有解压出任何文件，文件留在原处");
            return true;
        }
        if (!fs::isFile(path_)) return refused(kMoveOutStep, "文件已不在原处");
        const std::string doneFolder = doneFolderFor(options().sourceFolder);
        batch_.guard.protectFolder(doneFolder);
        if (!fs::exists(doneFolder) && !fs::makeDir(doneFolder))
            return refused(kMoveOutStep, "无法创建文件夹 " + doneFolder);
        // Every volume of a multi-volume set goes with its first.
        for (const auto& file : sourceFiles()) {
            const std::string target = doneTarget(doneFolder, file);
            if (target.empty()) return refused(kMoveOutStep, "完成文件夹中没有可用的编号名称");
            if (!fs::rename(file, target)) return refused(kMoveOutStep, "无法移动到 " + target);
            if (file == path_) {
                batch_.outcomes[outcome_].movedTo = target;
                batch_.outcomes[outcome_].identity = fs::identityOf(target);
            }
        }
        return true;
    }

    // Lift: the folder holding the game's EBOOT.BIN takes the game folder's
    // place (archives whose game lies inside wrapping folders).
    bool liftGame() {
        const std::string ebootFolder = fils12351(gameFolder_);
        if (ebootFolder.empty()) {
            if (fs::exists(packageFolder_) && mayChange(packageFolder_, kFindGameStep))
                fs::removeTree(packageFolder_);
            problem(kFindGameStep, extractedNothing_ ? "无法打开压缩包" : "压缩包中没有 EBOOT.BIN");
            return false;
        }
        if (ebootFolder == gameFolder_) return true;
        const std::string lifted = gameFolder_ + "1";
        // The lift removes the game folder around the game and whatever held
        // the lifted name: nothing moves when one of them must stay.
        if ((fs::exists(lifted) && !mayChange(lifted, kFindGameStep)) ||
            !mayChange(gameFolder_, kFindGameStep))
            return true;
        if (fs::exists(lifted)) fs::removeTree(lifted);
        // When the game cannot be lifted out, the rest stays as extracted:
        // removing the game folder then would delete the game itself.
        if (!fs::rename(ebootFolder, lifted)) return true;
        if (fs::exists(gameFolder_)) fs::removeTree(gameFolder_);
        fs::rename(lifted, gameFolder_);
        return true;
    }

    // Installer link part: the small installer's databin/base.lnk into ITEM.vpk.
    bool installerLinkPart() {
        if (!options().smallInstaller) return true;
        const std::string baseLnk = inGame("databin/base.lnk");
        if (!fs::isFile(baseLnk)) return true;
        const std::string one = gameFolder_ + "/1";
        const std::string oneDatabin = one + "/databin";
        // A folder already there (from an earlier conversion) is no refusal:
        // makeDir succeeds when the folder exists afterwards.
        if (!fs::makeDir(one)) return refused(kInstallerStep, "无法创建文件夹 " + one);
        if (!fs::makeDir(oneDatabin))
            return refused(kInstallerStep, "无法创建文件夹 " + oneDatabin);
        const std::string copy = oneDatabin + "/base.lnk";
        fs::copyFile(baseLnk, copy);
        if (!ran(batch_.archiveTool.addToZip(installerPath(), {oneDatabin},
                                             runOptions(platform::WindowStyle::Hidden)),
                 kInstallerStep))
            return false;
        fs::removeFile(baseLnk);
        fs::removeFile(copy);
        return true;
    }

    // Copies: icon, param and picture beside the game folder.
    bool copies() {
        const bool upperNames = layout_ == Layout::ArchiveNested;
        const std::pair<const char*, const char*> pairs[] = {
            {"sce_sys/icon0.png", upperNames ? "/ICON0.png" : "/icon0.png"},
            {"sce_sys/param.sfo", "/param.sfo"},
            {"sce_sys/pic0.png", upperNames ? "/PIC0.png" : "/pic0.png"},
        };
        for (const auto& [from, to] : pairs) {
            const std::string source = inGame(from);
            if (fs::isFile(source)) fs::copyFile(source, packageFolder_ + to);
        }
        return true;
    }

    // Installer game part: the small installer's sce_sys and eboot.bin into ITEM.vpk.
    bool installerGamePart() {
        if (!options().smallInstaller) return true;
        const std::string eboot = inGame("eboot.bin");
        const std::string sceSys = inGame("sce_sys");
        if (!fs::isFile(eboot) || !fs::exists(sceSys)) return true;
        return ran(batch_.archiveTool.addToZip(installerPath(), {sceSys, eboot},
                                               runOptions(platform::WindowStyle::Hidden)),
                   kInstallerStep);
    }

    // Patch: the chosen patch extracted over the game folder.
    bool patch() {
        const std::string name = options().patch;
        if (name == kNoPatch) return true;
        const std::string archive = batch_.programFolder + platform::kPatchFolder + "/" + name;
        return ran(batch_.archiveTool.extractAll(archive, gameFolder_,
                                                 runOptions(platform::WindowStyle::Normal)),
                   kPatchStep);
    }

    // Install rules: the converted game (patch applied) against the rules the
    // handheld's installer enforces. What it would refuse is listed as a note
    // beside the game, so the user knows before copying; the conversion goes
    // on. The faults of a damaged param.sfo are the record step's to say.
    bool installRules() {
        if (!fs::isDir(gameFolder_)) return true;
        const install::PackageFacts facts = install::folderFacts(gameFolder_);
        FileOutcome& out = batch_.outcomes[outcome_];
        out.category = install::categoryName(facts.category.value_or(""));
        out.appVer = facts.appVer.value_or("");
        for (const auto& f : install::installFindings(facts))
            if (f.grade == install::Grade::Error)
                batch_.problems.push_back(
                    {path_, kInstallRulesStep, "掌机可能拒绝安装：" + f.text, true});
        return true;
    }

    // Record: the record line, and the folders named after the TITLE_ID.
    bool record() {
        const std::string sfoPath = inGame("sce_sys/param.sfo");
        if (!fs::isFile(sfoPath)) return true;
        if (fs::fileSize(sfoPath).value_or(0) == 0) {
            // An empty param.sfo: the VPK conversion ends here; an archive
            // goes on without a record.
            if (isVpk()) problem(kRecordStep, "param.sfo 为空");
            return !isVpk();
        }
        sfo::SfoTail tail = sfo::ReadSfoTail(sfoPath, 3);
        if (!tail.ok) return true;
        const std::string titleId = text::iGBOrEmpty(tail.second);
        const std::string title = text::iGBOrEmpty(tail.third);
        batch_.outcomes[outcome_].titleId = titleId;
        batch_.outcomes[outcome_].title = title;
        const std::string recordedId = records::lineValue(titleId);
        const std::string recordedTitle = records::lineValue(title);
        if (recordedId != titleId || recordedTitle != title)
            batch_.problems.push_back({path_, kRecordStep,
                                       "TITLE_ID 或 TITLE 含换行或控制字符，记录中已改为空格：" +
                                           recordedId + " = " + recordedTitle,
                                       true});
        if (!records::appendRecord(batch_.programFolder + platform::kConversionRecord,
                                   recordedId + " = " + recordedTitle) &&
            !refused(kRecordStep, "无法写入记录文件"))
            return false;
        return nameAfterTitleId(titleId);
    }

    // With TITLE_ID names, the package and game folders renamed after the
    // game's TITLE_ID: both or neither.
    bool nameAfterTitleId(const std::string& titleId) {
        if (!batch_.titleIdNames || !fs::isPlainName(titleId)) return true;
        const std::string newGame = packageFolder_ + "/" + titleId;
        // Another game of this batch has the folders of this TITLE_ID: it
        // stays, this one keeps its item name, and the user hears of both.
        auto [owner, first] = batch_.titleIdFolders.emplace(titleId, path_);
        if (!first && owner->second != path_) {
            problem(kRenameStep, "与本批的 " + fs::fileName(owner->second) + " 的 TITLE_ID 相同（" +
                                     titleId + "），保留文件夹名 " + itemName_ +
                                     "；在掌机上两者会安装到同一位置");
            return true;
        }
        if (newGame == gameFolder_) return true;
        const std::string newPackage = saveRoot_ + "/" + titleId;
        // An earlier game of this batch has that folder under its own name.
        if (const FileOutcome* other = convertedInto(newPackage)) {
            problem(kRenameStep, takenTitleIdFolderReason(other->path, titleId, itemName_));
            return true;
        }
        // Both folders are renamed or neither: when one of the four folders
        // must stay, the package keeps its item name.
        if ((fs::exists(newGame) && !mayChange(newGame, kRenameStep)) ||
            !mayChange(gameFolder_, kRenameStep) ||
            (fs::exists(newPackage) && !mayChange(newPackage, kRenameStep)) ||
            !mayChange(packageFolder_, kRenameStep))
            return true;
        if (fs::exists(newGame) && !fs::removeTree(newGame) &&
            !refused(kRenameStep, "无法删除文件夹 " + newGame))
            return false;
        if (!fs::rename(gameFolder_, newGame) && !refused(kRenameStep, "无法重命名为 " + newGame))
            return false;
        if (fs::exists(newPackage) && !fs::removeTree(newPackage) &&
            !refused(kRenameStep, "无法删除文件夹 " + newPackage))
            return false;
        if (!fs::rename(packageFolder_, newPackage)) {
            gameFolder_ = packageFolder_ + "/" + titleId;
            return refused(kRenameStep, "无法重命名为 " + newPackage);
        }
        packageFolder_ = newPackage;
        gameFolder_ = newPackage + "/" + titleId;
        return true;
    }

    // Done: the status line and the count of converted items.
    void finish() {
        batch_.view.setStatus(fileName_ + "处理结束");
        ++batch_.doneCount;
        auto& outcome = batch_.outcomes[outcome_];
        outcome.converted = true;
        outcome.folder = packageFolder_;
        if (outcome.movedTo.empty()) outcome.identity = fs::identityOf(path_);
        if (fs::isDir(packageFolder_) && std::find(batch_.converted.begin(), batch_.converted.end(),
                                                   packageFolder_) == batch_.converted.end())
            batch_.converted.push_back(packageFolder_);
    }

    std::string installerPath() const { return gameFolder_ + "/" + itemName_ + ".vpk"; }

    Batch& batch_;
    const std::string path_;
    Layout layout_;
    const std::string kind_;
    std::string fileName_, itemName_, saveRoot_, packageFolder_, gameFolder_;
    std::string scanReport_;  // the module scan's hits in this file's game, for its question
    bool windowedTool_ = false;
    bool extractedNothing_ = false;
    bool madePackageFolder_ = false;    // the package folder was not there before
    bool moveOut_ = false;              // as read after the link renaming
    const std::size_t problemsBefore_;  // the batch's problems before this file
    const std::size_t outcome_;         // this file's place in the batch's outcomes
    // The package's files and their identities as the batch took them.
    std::vector<std::pair<std::string, std::optional<fs::FileIdentity>>> taken_;
};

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

    if (kind == archive::FileKind::Zip || kind == archive::FileKind::Rar ||
        kind == archive::FileKind::LaterVolume) {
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
    FileConversion(batch, path, Layout::ArchiveNested,
                   kind == archive::FileKind::Zip ? "ZIP" : "RAR")
        .runArchive();
}

}  // namespace kestrow::convert
