#include <algorithm>
#include <functional>
#include <map>
#include <set>

#include "archive/entry_names.h"
#include "convert/batch.h"
#include "convert/file_conversion.h"
#include "convert/vpk_conversion.h"
#include "platform/path_rules.h"
#include "platform/program_folder.h"
#include "services/fs.h"
#include "services/igb.h"
#include "services/install_rules.h"
#include "services/psf.h"
#include "services/records.h"
#include "services/sfo.h"
#include "services/text_file.h"
#include "services/transfer_rules.h"

// The steps of a file's conversion after its extraction: moving the
// package aside, lifting an archive's game, the small installer, the copies
// beside the game, the patch, the install rules, the record and the
// TITLE_ID names.
namespace kestrow::convert {

namespace {

// Numbered names tried in the done folder before the move is refused.
constexpr int kMaxNumberedNames = 100000;

}  // namespace

bool FileConversion::moveAside() {
    moveOut_ = options().moveOut;
    if (!moveOut_ || fs::isFile(path_)) return true;
    return refused(kMoveOutStep, "文件已不在原处");
}

bool FileConversion::failedAStep() const {
    return std::any_of(batch_.problems.begin() + static_cast<std::ptrdiff_t>(problemsBefore_),
                       batch_.problems.end(), [](const FileProblem& p) { return !p.note; });
}

std::string FileConversion::doneTarget(const std::string& doneFolder,
                                       const std::string& file) const {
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

bool FileConversion::moveToDoneFolder() {
    if (!moveOut_) return true;
    const bool failed = failedAStep();
    if (failed || extractedNothing_) {
        if (fs::isFile(path_))
            problem(kMoveOutStep,
                    failed ? "转换未全部完成，文件留在原处" : "没有解压出任何文件，文件留在原处");
        return true;
    }
    if (!fs::isFile(path_)) return refused(kMoveOutStep, "文件已不在原处");
    const std::string doneFolder = doneFolderFor(options().sourceFolder);
    batch_.guard.protectFolder(doneFolder);
    if (!fs::exists(doneFolder) && !fs::makeDir(doneFolder))
        return refused(kMoveOutStep, "无法创建文件夹 " + platform::displayPath(doneFolder));
    // Every volume of a multi-volume set goes with its first.
    for (const auto& file : sourceFiles()) {
        const std::string target = doneTarget(doneFolder, file);
        if (target.empty()) return refused(kMoveOutStep, "完成文件夹中没有可用的编号名称");
        if (!fs::rename(file, target))
            return refused(kMoveOutStep, "无法移动到 " + platform::displayPath(target));
        if (file == path_) {
            batch_.outcomes[outcome_].movedTo = target;
            batch_.outcomes[outcome_].identity = fs::identityOf(target);
        }
    }
    return true;
}

bool FileConversion::asTaken() {
    const bool same = std::all_of(taken_.begin(), taken_.end(), [](const auto& t) {
        return !fs::exists(t.first) || fs::identityOf(t.first) == t.second;
    });
    if (same) return true;
    if (madePackageFolder_ && fs::exists(packageFolder_) && !batch_.guard.guards(packageFolder_) &&
        fs::removeTree(packageFolder_))
        problem(kReplacedStep, std::string(kReplacedReason) + "，未完成的文件夹已删除");
    else
        problem(kReplacedStep, kReplacedReason);
    return false;
}

bool FileConversion::liftGame() {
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

bool FileConversion::installerLinkPart() {
    if (!options().smallInstaller) return true;
    const std::string baseLnk = inGame("databin/base.lnk");
    if (!fs::isFile(baseLnk)) return true;
    const std::string one = gameFolder_ + "/1";
    const std::string oneDatabin = one + "/databin";
    // A folder already there (from an earlier conversion) is no refusal:
    // makeDir succeeds when the folder exists afterwards.
    if (!fs::makeDir(one))
        return refused(kInstallerStep, "无法创建文件夹 " + platform::displayPath(one));
    if (!fs::makeDir(oneDatabin))
        return refused(kInstallerStep, "无法创建文件夹 " + platform::displayPath(oneDatabin));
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

const ParamSfoRead& FileConversion::sfoRead() {
    std::string path = inGame("sce_sys/param.sfo");
    if (sfo_ && sfo_->path == path) return *sfo_;
    sfo_.emplace();
    sfo_->bytes = sfo::readTail(path, sfo::kMaxSfoBytes + 1);
    sfo_->tooLarge = sfo_->bytes && sfo_->bytes->size() > sfo::kMaxSfoBytes;
    sfo_->path = std::move(path);
    return *sfo_;
}

namespace {

// Why the param.sfo is no sound PSF ("" when it is one).
std::string unsoundSfo(const std::optional<std::string>& bytes, bool tooLarge) {
    if (!bytes) return "读不出";
    if (tooLarge) return "过大";
    if (bytes->empty()) return "为空";
    const sfo::PsfIndex index = sfo::readPsfIndex(*bytes);
    if (!index.ok()) return "的索引已损坏（" + index.error + "）";
    return "";
}

}  // namespace

// Where the save root's file system tells case apart, the copies are named
// as the content manager reads them there (PARAM.SFO, ICON0.PNG,
// PIC0.PNG); elsewhere any case reads alike. A param.sfo whose index is
// broken is not copied: the content manager reads the copy's index without
// checking it, at every refresh; the item is listed under its folder name.
bool FileConversion::copies() {
    const bool manager = batch_.caseSensitiveRoot;
    const bool upperNames = layout_ == Layout::ArchiveNested;
    const std::pair<const char*, const char*> pairs[] = {
        {"sce_sys/icon0.png", manager      ? "/ICON0.PNG"
                              : upperNames ? "/ICON0.png"
                                           : "/icon0.png"},
        {"sce_sys/param.sfo", manager ? "/PARAM.SFO" : "/param.sfo"},
        {"sce_sys/pic0.png", manager      ? "/PIC0.PNG"
                             : upperNames ? "/PIC0.png"
                                          : "/pic0.png"},
    };
    for (const auto& [from, to] : pairs) {
        const std::string source = inGame(from);
        if (!fs::isFile(source)) continue;
        if (std::string_view(from) == "sce_sys/param.sfo") {
            if (const std::string why = unsoundSfo(sfoRead().bytes, sfoRead().tooLarge);
                !why.empty()) {
                batch_.problems.push_back(
                    {path_, kCopiesStep,
                     "param.sfo " + why +
                         "，未复制到游戏文件夹旁：内容管理助手中这一项会以文件夹名显示",
                     true});
                continue;
            }
        }
        // A copy an earlier conversion wrote in another case goes: two
        // spellings of one name collide on the handheld's card.
        if (manager)
            for (const auto& name : fs::listNames(packageFolder_))
                if (fs::upper(name) == fs::upper(to + 1) && name != to + 1 &&
                    fs::isFile(packageFolder_ + "/" + name))
                    fs::removeFile(packageFolder_ + "/" + name);
        copyBeside(source, packageFolder_ + to);
    }
    return true;
}

void FileConversion::copyBeside(const std::string& source, const std::string& target) {
    const ParamSfoRead& sfo = sfoRead();
    if (source == sfo.path && sfo.bytes && !sfo.tooLarge)
        textfile::writeBytes(target, *sfo.bytes);
    else
        fs::copyFile(source, target);
}

bool FileConversion::installerGamePart() {
    if (!options().smallInstaller) return true;
    const std::string eboot = inGame("eboot.bin");
    const std::string sceSys = inGame("sce_sys");
    if (!fs::isFile(eboot) || !fs::exists(sceSys)) return true;
    return ran(batch_.archiveTool.addToZip(installerPath(), {sceSys, eboot},
                                           runOptions(platform::WindowStyle::Hidden)),
               kInstallerStep);
}

bool FileConversion::releasePackage() {
    batch_.archiveTool.letGo(path_);
    return true;
}

bool FileConversion::patch() {
    const std::string name = options().patch;
    if (name == kNoPatch) return true;
    const std::string archive = batch_.programFolder + platform::kPatchFolder + "/" + name;
    sfo_.reset();  // the patch may bring its own param.sfo
    return ran(batch_.archiveTool.extractAll(archive, gameFolder_,
                                             runOptions(platform::WindowStyle::Normal)),
               kPatchStep);
}

namespace {

// The names of the files that another file's name differs from in case
// alone, by their upper case. An item of 100,000 files: one hash of each
// upper-case name, sorted; only names whose hashes meet are compared.
std::map<std::string, std::set<std::string>> caseOnlySpellings(
    const std::vector<install::ItemFile>& files) {
    std::vector<std::pair<std::size_t, std::size_t>> keyed;  // hash of upper case, place
    keyed.reserve(files.size());
    for (std::size_t i = 0; i < files.size(); ++i)
        keyed.emplace_back(std::hash<std::string>{}(fs::upper(files[i].name)), i);
    std::sort(keyed.begin(), keyed.end());
    std::map<std::string, std::set<std::string>> out;
    for (std::size_t a = 0; a < keyed.size();) {
        std::size_t b = a + 1;
        while (b < keyed.size() && keyed[b].first == keyed[a].first) ++b;
        if (b - a > 1) {
            std::map<std::string, std::set<std::string>> met;
            for (std::size_t k = a; k < b; ++k) {
                const std::string& name = files[keyed[k].second].name;
                met[fs::upper(name)].insert(name);
            }
            for (auto& [upper, both] : met)
                if (both.size() > 1) out[upper] = std::move(both);
        }
        a = b;
    }
    return out;
}

}  // namespace

bool FileConversion::installRules() {
    if (!fs::isDir(gameFolder_)) return true;
    const ParamSfoRead& read = sfoRead();
    const install::PackageFacts facts =
        install::folderFacts(gameFolder_, read.bytes && !read.tooLarge ? &*read.bytes : nullptr);
    FileOutcome& out = batch_.outcomes[outcome_];
    out.category = install::categoryName(facts.category.value_or(""));
    out.appVer = facts.appVer.value_or("");
    for (const auto& f : install::installFindings(facts))
        if (f.grade == install::Grade::Error)
            batch_.problems.push_back(
                {path_, kInstallRulesStep, "掌机可能拒绝安装：" + f.text, true});
    // What the content manager would not bring over whole: the item's
    // files as it copies them, and their names as the handheld's card
    // holds them (two that differ only in case, where the extraction could
    // write both).
    const std::vector<install::ItemFile> files = install::filesBelow(packageFolder_);
    archive::EntryNameRule names;
    const auto spellings = caseOnlySpellings(files);
    for (const auto& [upper, both] : spellings)
        for (const auto& name : both) names.add(name, false);
    std::vector<install::Finding> findings = install::transferFindings(files);
    for (auto& f : names.findings()) findings.push_back(std::move(f));
    for (const auto& f : findings)
        batch_.problems.push_back({path_, kTransferStep, install::shownFinding(f), true});
    return true;
}

bool FileConversion::record() {
    const ParamSfoRead& read = sfoRead();
    if (!read.bytes) return true;
    if (read.bytes->empty()) {
        // An empty param.sfo: the VPK conversion ends here; an archive
        // goes on without a record.
        if (isVpk()) problem(kRecordStep, "param.sfo 为空");
        return !isVpk();
    }
    // Of a larger file, as ReadSfoTail reads it, its last kMaxSfoBytes.
    const std::string_view bytes = std::string_view(*read.bytes).substr(read.tooLarge ? 1 : 0);
    sfo::SfoTail tail = sfo::readSfoTailBytes(bytes, 3);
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
    if (const std::string cut = records::cutTitleNote(title); !cut.empty())
        batch_.problems.push_back({path_, kRecordStep, cut, true});
    return nameAfterTitleId(titleId);
}

bool FileConversion::nameAfterTitleId(const std::string& titleId) {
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
        !refused(kRenameStep, "无法删除文件夹 " + platform::displayPath(newGame)))
        return false;
    if (!fs::rename(gameFolder_, newGame) &&
        !refused(kRenameStep, "无法重命名为 " + platform::displayPath(newGame)))
        return false;
    if (fs::exists(newPackage) && !fs::removeTree(newPackage) &&
        !refused(kRenameStep, "无法删除文件夹 " + platform::displayPath(newPackage)))
        return false;
    if (!fs::rename(packageFolder_, newPackage)) {
        gameFolder_ = packageFolder_ + "/" + titleId;
        return refused(kRenameStep, "无法重命名为 " + platform::displayPath(newPackage));
    }
    packageFolder_ = newPackage;
    gameFolder_ = newPackage + "/" + titleId;
    return true;
}

void FileConversion::finish() {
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

}  // namespace kestrow::convert
