#include "classify/classify.h"

#include <algorithm>
#include <array>
#include <filesystem>
#include <fstream>
#include <set>
#include <system_error>

#include "archive/engines.h"
#include "platform/path_rules.h"
#include "platform/program_folder.h"
#include "services/folder_pick.h"
#include "services/fs.h"
#include "services/igb.h"
#include "services/records.h"
#include "services/sfo.h"
#include "services/text_file.h"

namespace kestrow::classify {

namespace {

// Numbered names tried for a duplicate before it is left where it is.
constexpr unsigned long kMaxNumberedNames = 100000;

// True when the two paths name one file (links and spelling aside).
bool sameFile(const std::string& a, const std::string& b) {
    std::error_code ec;
    bool same = std::filesystem::equivalent(fs::toPath(a), fs::toPath(b), ec);
    return !ec && same;
}

// The work name a package is moved under on its way to its name in the
// title folder; a run that was killed may leave the package under it,
// which the next run finds and finishes (finishInterruptedMoves).
constexpr std::string_view kMoveSuffix = ".kestrow-case";

// Renames a file to a name that differs in case alone. Through a name of
// its own: some systems (Wine's among them) take a rename to a name that
// already reaches the file as done without changing it. leftBehind: the
// file stays under the work name (neither rename back nor on went).
bool renameCase(const std::string& from, const std::string& to, bool& leftBehind) {
    const std::string between = to + std::string(kMoveSuffix);
    if (fs::exists(between) || !fs::rename(from, between)) return false;
    if (fs::rename(between, to)) return true;
    if (!fs::rename(between, from)) leftBehind = true;
    return false;
}

// A classification folder that the last run on it left with every move
// finished holds this folder. A run removes it before its first move into
// the classification folder and makes it again when it ends with nothing
// left half-moved. Without it (a run was killed, or the tree was sorted
// before runs marked it) a run first looks through every title folder for
// what an interrupted move left there, which in a large collection takes
// far longer than classifying a package.
constexpr const char* kSettledMark = "/.kestrow-classified";
// While it runs, a run holds a folder of this prefix (and six random
// characters) in each classification folder it moves into: another run
// that meets one neither skips the look through the title folders nor
// marks the tree settled, so a run killed beside another is found too.
constexpr const char* kRunMarkPrefix = "/.kestrow-classifying-";

// True when root holds the run mark of another run (this run's own is made
// after the first look and removed before the last).
bool otherRunIn(const std::string& root) {
    const std::string prefix = std::string(kRunMarkPrefix).substr(1);
    for (const auto& name : fs::listNames(root))
        if (name.rfind(prefix, 0) == 0) return true;
    return false;
}

// True when both are regular files of the same size and the same bytes.
bool sameContent(const std::string& a, const std::string& b) {
    if (!fs::isFile(a) || !fs::isFile(b)) return false;
    auto sizeA = fs::fileSize(a), sizeB = fs::fileSize(b);
    if (!sizeA || !sizeB || *sizeA != *sizeB) return false;
    std::ifstream inA(fs::toPath(a), std::ios::binary), inB(fs::toPath(b), std::ios::binary);
    if (!inA || !inB) return false;
    static constexpr std::size_t kBlock = 1 << 16;
    std::array<char, kBlock> bufA, bufB;
    std::uint64_t left = *sizeA;
    while (left > 0) {
        auto n = static_cast<std::streamsize>(std::min<std::uint64_t>(left, kBlock));
        if (!inA.read(bufA.data(), n) || !inB.read(bufB.data(), n)) return false;
        if (!std::equal(bufA.begin(), bufA.begin() + n, bufB.begin())) return false;
        left -= static_cast<std::uint64_t>(n);
    }
    return true;
}

}  // namespace

ClassificationSettings loadClassificationSettings(const std::string& programFolder) {
    ClassificationSettings s;
    const std::string ini = programFolder + platform::kClassificationSettings;
    s.classificationFolder = paths::savedPath(ini, "msys2");
    s.vpkSource = paths::savedPath(ini, "sdk");
    return s;
}

std::string prefixHex(std::string_view hexText) {
    for (std::string_view marker : {std::string_view("67640000"), std::string_view("67700000")}) {
        auto pos = hexText.find(marker);
        if (pos == std::string_view::npos) continue;
        std::size_t start = pos + marker.size();
        std::size_t end = std::min(start + 4, hexText.size());
        end = std::min(end, hexText.find(marker, start));
        return std::string(hexText.substr(start, end - start));
    }
    return "0000";
}

std::optional<std::string> lookUpName(std::string_view tableText, const std::string& titleId) {
    const std::string key = titleId + "=";
    auto pos = tableText.find(key);
    if (pos == std::string_view::npos) return std::nullopt;
    std::size_t start = pos + key.size();
    std::size_t end = std::min(tableText.find("\r\n", start), tableText.find(key, start));
    end = std::min(end, tableText.size());
    return std::string(tableText.substr(start, end - start));
}

std::optional<std::string> readLookupTable(const std::string& file) {
    auto lines = textfile::readLines(file);
    if (!lines) return std::nullopt;
    std::string text;
    for (std::size_t i = 0; i < lines->size(); ++i) {
        if (i) text += "\r\n";
        text += (*lines)[i];
    }
    return text;
}

std::string replaceForbidden(std::string_view name) {
    static constexpr std::string_view kForbidden[] = {"/", "\\", ":", "|", "？",
                                                      "?", "*",  "<", ">", "\""};
    std::string out(name);
    for (std::string_view f : kForbidden) {
        for (auto pos = out.find(f); pos != std::string::npos; pos = out.find(f, pos + 1))
            out.replace(pos, f.size(), " ");
    }
    return out;
}

ClassificationDriver::ClassificationDriver(std::string programFolder, platform::Platform& platform,
                                           ClassificationView& view)
    : programFolder_(std::move(programFolder)), platform_(platform), view_(view) {}

namespace {

// The VPK files of a folder tree, for the progress of a batch over it; links
// to folders followed, each real folder once, as the walk does.
int countVpks(const std::string& folder, fs::VisitedFolders& visited) {
    int n = 0;
    for (const auto& file : fs::listFiles(folder))
        if (fs::kindOf(fs::fileName(file)) == "VPK") ++n;
    for (const auto& sub : fs::listFolders(folder, &visited)) n += countVpks(sub, visited);
    return n;
}

}  // namespace

void ClassificationDriver::start() {
    if (running_) return;
    auto& dialogs = *platform_.dialogs;
    if (view_.classificationFolder().empty()) {
        dialogs.message(kNoClassFolder);
        return;
    }
    const std::string source = view_.vpkSource();
    if (source.empty()) {
        dialogs.message(kNoVpkFolder);
        return;
    }
    if (const std::string why = fs::tooLongForSystem(source); !why.empty()) {
        dialogs.message(why);
        return;
    }
    const bool single = fs::isFile(source);
    if (single && fs::kindOf(source) != "VPK") {
        dialogs.message(kNotVpk);
        return;
    }
    // A path that names nothing (two dropped folders run together, a folder
    // since moved) is said, as the conversion and the health check say it.
    if (!single && !fs::isDir(source)) {
        dialogs.message("找不到 " + platform::displayPath(source));
        return;
    }

    archive::EngineSetup engine(programFolder_, platform_);
    running_ = true;
    stop_ = false;
    view_.setRunning(true);
    count_ = 0;
    handled_ = 0;
    problems_.clear();
    filed_.clear();
    view_.setProblems(problems_);  // the last batch's list goes
    fs::VisitedFolders counted;
    counted.first(source);
    total_ = single ? 1 : countVpks(source, counted);
    workFolder_ = fs::makeTempDir(programFolder_ + platform::kWorkFolderPrefix);
    walked_ = fs::VisitedFolders();
    walked_.first(source);
    unsettled_ = false;
    enterTree(view_.classificationFolder(), false);
    view_.setFraction(0);
    if (single)
        fils1234(&engine.tool(), source);
    else
        fils123(&engine.tool(), source);
    if (!workFolder_.empty()) fs::removeTree(workFolder_);
    workFolder_.clear();
    leaveTrees();
    const bool stopped = stop_;
    view_.setProgress(stopped ? stoppedStatus(handled_, total_) : std::string());
    // A single file rebuilds the conversion's de-duplicated record, as the
    // conversion window does after its batches; a folder does not.
    if (single)
        records::DedupRecords(programFolder_ + platform::kConversionRecord,
                              programFolder_ + platform::kConversionRecordDeduped);
    running_ = false;
    view_.setFraction(stopped && total_ > 0 ? static_cast<double>(handled_) / total_ : 1.0);
    view_.setProblems(problems_);
    view_.setRunning(false);
    dialogs.message(finalMessage(std::to_string(count_) + kDone, stopped));
}

void ClassificationDriver::enterTree(const std::string& root, bool toMove) {
    auto tree =
        std::find_if(trees_.begin(), trees_.end(), [&](const Tree& t) { return t.root == root; });
    if (tree == trees_.end()) {
        // Settled, and no other run at it: nothing was left half-moved.
        if (!fs::isDir(root + kSettledMark) || otherRunIn(root)) finishInterruptedMoves(root);
        tree = trees_.insert(trees_.end(), {root, {}, false});
    }
    if (!toMove || tree->entered) return;
    // Before the first move: the run's own mark, so that a run ending
    // meanwhile does not mark the tree settled, then the settled mark goes.
    tree->entered = true;
    tree->runMark = fs::makeTempDir(root + kRunMarkPrefix);
    fs::removeTree(root + kSettledMark);
}

void ClassificationDriver::leaveTrees() {
    for (const auto& tree : trees_) {
        if (!tree.entered) continue;
        if (!tree.runMark.empty()) fs::removeTree(tree.runMark);
        if (!unsettled_ && !otherRunIn(tree.root)) fs::makeDir(tree.root + kSettledMark);
    }
    trees_.clear();
}

// What a run that was killed while it moved a package leaves in the title
// folders of root (root/PREFIX/TITLE): the package under its work name,
// which takes its name now (a package of that name there already is the
// same bytes, and the work copy goes, or another package, and the work
// copy takes the first free numbered name); and partial copies of a move
// to another disk, which go (the package they were copied from was never
// removed). Each is listed as a note.
void ClassificationDriver::finishInterruptedMoves(const std::string& root) {
    for (const auto& classFolder : fs::listFolders(root))
        for (const auto& titleFolder : fs::listFolders(classFolder))
            for (const auto& file : fs::listFiles(titleFolder)) finishInterruptedMove(file);
}

void ClassificationDriver::finishInterruptedMove(const std::string& file) {
    const std::string interrupted = "上次分类中断：";
    const std::string name = fs::fileName(file);
    if (fs::isPartialCopyName(name)) {
        if (fs::removeFile(file))
            problems_.push_back({file, "分类", interrupted + "已删除未复制完的文件", true});
        else
            unsettled_ = true;
        return;
    }
    if (name.size() <= kMoveSuffix.size() ||
        name.compare(name.size() - kMoveSuffix.size(), kMoveSuffix.size(), kMoveSuffix) != 0)
        return;
    const std::string target = file.substr(0, file.size() - kMoveSuffix.size());
    if (fs::exists(target) && sameContent(file, target)) {
        if (fs::removeFile(file))
            problems_.push_back({target, "分类", interrupted + "已删除重复的副本 " + name, true});
        else
            unsettled_ = true;
        return;
    }
    std::string to = target;
    for (unsigned long n = 0; fs::exists(to) && n < kMaxNumberedNames; ++n)
        to = target + "_" + std::to_string(n) + ".vpk";
    if (!fs::exists(to) && fs::rename(file, to))
        problems_.push_back(
            {to, "分类", interrupted + "已完成移动到 " + platform::displayPath(to), true});
    else {
        problems_.push_back(
            {file, "分类", interrupted + "无法移动到 " + platform::displayPath(to)});
        unsettled_ = true;
    }
}

void ClassificationDriver::fils123(archive::ArchiveTool* tool, const std::string& folder) {
    for (const auto& file : fs::listFiles(folder)) {
        // After a stop the walk goes on only to list what it never started.
        if (stop_) {
            if (fs::kindOf(fs::fileName(file)) == "VPK")
                problem(file, kNotStartedStep, kNotStartedReason);
            continue;
        }
        // Small packages are done before the archive job waits live: let the
        // window repaint and take clicks between files all the same.
        if (platform_.pump) platform_.pump->processEvents();
        fils1234(tool, file);
    }
    // Listed after the files are done, so folders made meanwhile are walked too.
    for (const auto& sub : fs::listFolders(folder, &walked_)) fils123(tool, sub);
}

void ClassificationDriver::fils1234(archive::ArchiveTool* tool, const std::string& path) {
    const std::string fileName = fs::upper(fs::fileName(path));
    if (fs::lastChars(fileName, 3) != "VPK") return;
    view_.setProgress(fileName + "处理中");
    filed_.push_back({path, {}, {}, fs::fileSize(path)});

    const std::string workFile = workFolder_ + "/param.sfo";
    if (!workFolder_.empty()) fs::removeFile(workFile);
    // A work file that could not be deleted belongs to an earlier package and
    // must not classify this one.
    if (workFolder_.empty()) {
        problem(path, "读取param.sfo", "无法在程序文件夹中创建临时文件夹");
    } else if (!fs::exists(workFile) && tool) {
        archive::RunOptions opt;
        opt.style = platform::WindowStyle::Hidden;
        opt.spaceAfterToolName = true;  // the 7-Zip form of this step: "...7z.exe " e ...
        opt.cancel = &stop_;
        tool->extractOne(path, workFolder_, kInnerParamSfo, opt);
        if (stop_) {  // stopped: the VPK stays where it is, uncounted
            problem(path, "读取param.sfo", kStopped);
            return;
        }
        if (fs::isFile(workFile))
            place(path, fileName);
        else
            problem(path, "读取param.sfo", "包中没有 sce_sys/param.sfo，或无法打开");
    } else if (tool) {
        problem(path, "读取param.sfo", "无法删除上一个包的 param.sfo");
    }

    view_.setProgress(fileName + "处理结束");
    ++count_;
    // Files moved into a classification folder below the VPK folder are met
    // again by the walk; the bar stays short of full until the batch ends.
    if (handled_ < total_) ++handled_;
    if (total_ > 0 && handled_ < total_) view_.setFraction(static_cast<double>(handled_) / total_);
}

std::string ClassificationDriver::titleFolderFor(const std::string& path,
                                                 const sfo::SfoTail& tail) {
    const std::string titleId = text::iGBOrEmpty(tail.second);
    const std::string hex = prefixHex(tail.hexText);
    const bool classifiable = hex != "0000";
    // Folder names as the system keeps them (fs::keptName), so the paths
    // built from them reach the folders made.
    const std::string contentPrefix =
        classifiable ? fs::keptName(text::iGBOrEmpty(hex)) : std::string();

    std::string nameSuffix;
    if (view_.useLookupTable()) {
        if (auto table = readLookupTable(programFolder_ + platform::kLookupTable))
            if (auto name = lookUpName(*table, titleId)) nameSuffix = "_" + replaceForbidden(*name);
    }

    // Names from the package and from the table become folder names only
    // when they are plain: a NUL would cut the path short (and no numbered
    // name would ever be free), a separator would reach another folder.
    if (!fs::isPlainName(fs::keptName(titleId))) {
        problem(path, "分类", "TITLE_ID 不能用作文件夹名称");
        return {};
    }
    if (classifiable && !fs::isPlainName(contentPrefix)) {
        problem(path, "分类", "CONTENT_ID 的前两个字符不能用作文件夹名称");
        return {};
    }
    const std::string folderName = fs::keptName(titleId + nameSuffix);
    if (!fs::isPlainName(folderName)) {
        problem(path, "分类", "对照表中的名称不能用作文件夹名称");
        return {};
    }
    const std::string root = view_.classificationFolder();
    if (root.empty()) {  // emptied during the batch
        problem(path, "分类", "没有设置分类目录");
        return {};
    }
    enterTree(root, true);
    const std::string classFolder =
        root + fs::kSep + (classifiable ? contentPrefix : kUnclassified);
    std::string titleFolder = classFolder + fs::kSep + folderName;
    if (!fs::exists(classFolder)) fs::makeDir(classFolder);
    if (!fs::exists(titleFolder)) fs::makeDir(titleFolder);
    return titleFolder;
}

// Moves the VPK into its folder from the extracted param.sfo; leaves it where
// it is whenever a step fails.
void ClassificationDriver::place(const std::string& path, const std::string& fileName) {
    sfo::SfoTail tail = sfo::ReadSfoTail(workFolder_ + "/param.sfo", 2);
    if (!tail.ok) {  // an empty or malformed param.sfo: nothing to classify by
        problem(path, "读取param.sfo", "param.sfo 中读不出 TITLE_ID");
        return;
    }
    filed_.back().titleId = text::iGBOrEmpty(tail.second);
    const std::string titleFolder = titleFolderFor(path, tail);
    if (titleFolder.empty()) return;
    const std::string target = titleFolder + fs::kSep + fileName;

    // A VPK that is its own target (the walk meets the packages it has moved
    // when the classification folder lies inside the VPK folder) is no
    // duplicate of itself and stays as it is. Any other file of its title
    // folder is handled as every VPK is: game.vpk there becomes GAME.VPK, or
    // meets an existing GAME.VPK as its duplicate. Where names ignore case
    // (Windows) game.vpk there already is GAME.VPK: it takes the name's case.
    if (sameFile(path, target)) {
        const std::string name = fs::fileName(path);
        if (name == fileName || fs::upper(name) != fs::upper(fileName) ||
            !sameFile(fs::parentOf(path), titleFolder))
            return;
    } else if (fs::exists(target)) {
        placeDuplicate(path, target, titleFolder, fileName);
        return;
    }
    if (!renameCase(path, target, unsettled_)) {
        problem(path, "移动", "无法移动到 " + platform::displayPath(target));
        return;
    }
    filed_.back().result = "已分类到 " + target;
    noteSharedTitleId(path, target, titleFolder);
}

// Other packages of another name in the title folder have the TITLE_ID of
// the one just filed there: on the handheld they would install to one place,
// so the user hears of them (numbered duplicates of one name excepted).
void ClassificationDriver::noteSharedTitleId(const std::string& path, const std::string& target,
                                             const std::string& titleFolder) {
    const std::string name = fs::fileName(target);
    std::vector<std::string> others;
    for (const auto& file : fs::listFiles(titleFolder)) {
        const std::string other = fs::fileName(file);
        if (other == name || fs::kindOf(other) != "VPK") continue;
        if (fs::upper(other).rfind(name + "_", 0) == 0) continue;  // NAME.VPK_0.vpk
        others.push_back(other);
    }
    if (others.empty()) return;
    std::string list;
    for (const auto& o : others) list += (list.empty() ? "" : "、") + o;
    problems_.push_back({path, "分类",
                         "与 " + list + " 的 TITLE_ID 相同，放在同一文件夹 " +
                             platform::displayPath(titleFolder) + "；在掌机上它们会安装到同一位置",
                         true});
}

void ClassificationDriver::placeDuplicate(const std::string& path, const std::string& target,
                                          const std::string& titleFolder,
                                          const std::string& fileName) {
    auto move = [&](const std::string& to) {
        if (!fs::rename(path, to))
            problem(path, "移动", "无法移动到 " + platform::displayPath(to));
        else
            filed_.back().result = "已分类到 " + to;
    };
    const std::string mode = view_.duplicateMode();
    if (mode == kDeleteDuplicates) {
        // Only a true copy goes; a different package of the same name stays.
        if (!sameContent(path, target))
            problem(path, "删除重复", "与 " + platform::displayPath(target) + " 内容不同，未删除");
        else if (!fs::removeFile(path))
            problem(path, "删除重复", "无法删除");
        else
            filed_.back().result = "与 " + platform::displayPath(target) + " 相同，已删除";
    } else if (mode == kRenameDuplicates) {
        if (!fs::exists(target)) {
            move(target);
            return;
        }
        for (unsigned long n = 0; n < kMaxNumberedNames; ++n) {
            std::string candidate =
                titleFolder + fs::kSep + fileName + "_" + std::to_string(n) + ".vpk";
            if (!fs::exists(candidate)) {
                move(candidate);
                return;
            }
        }
        problem(path, "重命名重复", platform::displayPath(titleFolder) + " 中没有可用的编号名称");
    }
    // "不操作" and any other text: the VPK stays.
    if (filed_.back().result.empty())
        filed_.back().result = "与 " + platform::displayPath(target) + " 同名，留在原处";
}

std::vector<report::Row> ClassificationDriver::reportRows() const {
    std::vector<report::Row> rows;
    std::set<std::string> seen;
    std::vector<std::string> where;  // where each package now lies
    const std::string moved = "已分类到 ";
    for (const auto& f : filed_) {
        seen.insert(f.path);
        report::Row r;
        r.path = f.path;
        r.titleId = f.titleId;
        if (f.size) r.size = std::to_string(*f.size);
        const report::FileProblems p = report::problemsOf(f.path, problems_);
        r.reasons = p.reasons;
        r.step = p.step;
        r.outcome = f.result;
        // Without a result, the last failure says why the package stayed.
        if (f.result.empty() && !p.failures.empty())
            r.outcome = isStopReason(p.failures.back()->reason) ? "已停止" : "留在原处";
        rows.push_back(std::move(r));
        where.push_back(f.result.rfind(moved, 0) == 0 ? f.result.substr(moved.size()) : f.path);
    }
    report::addHashes(rows, where);
    report::addUnstartedRows(rows, problems_, seen);
    return rows;
}

}  // namespace kestrow::classify
