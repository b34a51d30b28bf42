#pragma once
// The conversion window's options, the view the logic reads them through, and
// the state of one batch that the per-file conversion works with.
#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "convert/source_guard.h"
#include "platform/platform.h"
#include "services/file_problem.h"
#include "services/fs.h"

namespace kestrow::archive {
class ArchiveTool;
}
namespace kestrow::runner {
class ToolRunner;
}

namespace kestrow::convert {

inline constexpr const char* kNoPatch = "不使用补丁";

// The window's controls as the per-file conversion reads them.
struct ConversionOptions {
    std::string saveRoot;          // Text1
    std::string sourceFolder;      // Text3: a folder, or one file
    bool titleIdNames = false;     // Check1
    bool smallInstaller = false;   // Check2
    bool use7zG = false;           // Check3
    bool hideToolWindow = false;   // Check4
    bool moveOut = false;          // Check5
    bool renameLnk = false;        // Check6
    bool background = false;       // Check7
    bool archives = false;         // Check8
    bool zipDlc = false;           // Check9
    bool scanModules = false;      // Check10
    std::string patch = kNoPatch;  // Combo1 text
    bool ignoreSpace = false;      // start without the space question (command line)
};

// One on/off option of the conversion: the window's check box and the
// command line's flag, both setting the same field of ConversionOptions. The
// window makes its boxes from this table, the command line its flags and its
// usage text; a new option is a row here plus the logic that reads its field.
struct ConversionOptionRow {
    const char* objectName;  // the window's check box; nullptr: command line only
    const char* caption;
    const char* tooltip;
    const char* flag;  // "--title-id-names"
    bool ConversionOptions::*field;
    bool ownLine = false;  // the caption is too long for one of the window's two columns
};

// Said by the options that mean nothing on Linux.
inline constexpr const char* kNoEffectOnLinux = "在 Linux 上无效果：解压总在后台进行，没有解压窗口";

// In the order of the window's names Check1..Check10 (the usage text's
// order), then the command line's own.
inline constexpr ConversionOptionRow kConversionOptionRows[] = {
    {"Check1", "创建存档文件夹名称为tlties_id", "存档文件夹以游戏的TITLE_ID命名",
     "--title-id-names", &ConversionOptions::titleIdNames},
    {"Check2", "创建小vpk安装包", "另外生成一个小的vpk安装包", "--small-installer",
     &ConversionOptions::smallInstaller},
    {"Check3", "使用图形7zg解压有报错提示", kNoEffectOnLinux, "--use-7zg",
     &ConversionOptions::use7zG},
    {"Check4", "最小化解压窗口", kNoEffectOnLinux, "--hide-tool-window",
     &ConversionOptions::hideToolWindow},
    {"Check5", "完成转换后移出", "转换完成的vpk移到另一个目录", "--move-out",
     &ConversionOptions::moveOut},
    {"Check6", "自动重命名lnk后缀并记录，配合“Dunmere0.9.3及以上“使用",
     "把lnk后缀的文件改名，并记录改过的名字", "--rename-lnk", &ConversionOptions::renameLnk, true},
    {"Check7", "后台模式", "转换中不再提问，工具窗口隐藏", "--background",
     &ConversionOptions::background},
    {"Check8", "zip和rar转换开启", "也转换含游戏的 zip 和 rar 压缩包", "--archives",
     &ConversionOptions::archives},
    {"Check9", "自动打包dlc为zip格式", "把游戏的dlc打包成zip文件", "--zip-dlc",
     &ConversionOptions::zipDlc},
    {"Check10", "检查是否是恶意程序", "转换时检查eboot.bin和SUPRX是否为恶意程序", "--scan-modules",
     &ConversionOptions::scanModules},
    {nullptr, nullptr, nullptr, "--ignore-space", &ConversionOptions::ignoreSpace},
};

// One file that ended early, for the report under the window's status.
using kestrow::FileProblem;

// The live window (or the command line standing in for it). options() reads
// the controls at the moment it is called; a batch calls it at every step
// that uses an option, so changes made during a batch apply from then on.
class ConversionView {
public:
    virtual ~ConversionView() = default;
    virtual ConversionOptions options() = 0;
    virtual void setStatus(const std::string& text) = 0;  // Text2
    virtual void setCount(const std::string& text) = 0;   // Text4
    // Progress of the current batch, 0..1 (the progress bar); optional.
    virtual void setProgress(double) {}
    // The files of the batch that ended early, shown before its final message.
    virtual void setProblems(const std::vector<FileProblem>&) {}
    // The batch began (true) or ended (false), before its final message: a
    // window shows its start button off and its stop button on while it
    // runs, and not before, so a check that refuses the start leaves it idle.
    virtual void setRunning(bool) {}
    // Bytes of the batch's packages done of those to do, as they grow (for
    // speed and time left); optional.
    virtual void setBytes(std::uint64_t /*done*/, std::uint64_t /*total*/) {}
    // The batch needs more space than the save root has: true starts it all
    // the same. The window asks; the command line says so and starts nothing.
    virtual bool startShortOfSpace(const std::string& question, platform::Dialogs& dialogs) {
        return dialogs.askYesNo(question, platform::kAppTitle, false, platform::Icon::Question);
    }
};

// The steps of a file's conversion, as the list of unfinished files names
// them.
inline constexpr const char* kNameStep = "名称";
inline constexpr const char* kCreateFolderStep = "创建文件夹";
inline constexpr const char* kProbeStep = "检测";
inline constexpr const char* kExtractStep = "解压";
inline constexpr const char* kPackDlcStep = "打包dlc";
inline constexpr const char* kScanStep = "检查恶意程序";
inline constexpr const char* kRenameLinksStep = "重命名lnk";
inline constexpr const char* kFindGameStep = "查找游戏";
inline constexpr const char* kInstallerStep = "小vpk安装包";
inline constexpr const char* kPatchStep = "补丁";
inline constexpr const char* kRecordStep = "记录";
// The check that the package is still the one the batch took.
inline constexpr const char* kReplacedStep = "检查";
inline constexpr const char* kReplacedReason = "转换期间文件被替换";
inline constexpr const char* kRenameStep = "重命名";
inline constexpr const char* kCopiesStep = "复制图标和参数";
// A package the save root's file system cannot hold (FAT32: no file of
// 4 GiB or more), refused before its extraction.
inline constexpr const char* kFileSystemStep = "检查文件系统";
// Notes on what the content manager cannot bring to the handheld whole.
inline constexpr const char* kTransferStep = "内容管理助手";
inline constexpr const char* kMoveOutStep = "移出";
// A later volume of a multi-volume set, met without its set.
inline constexpr const char* kVolumeStep = "分卷";

// What became of one file of a batch, for its report.
struct FileOutcome {
    std::string path{};
    std::string titleId{}, title{}, category{}, appVer{};  // as the converted game says
    std::string movedTo{};                                 // the done folder's copy, when moved out
    std::string folder{};  // the package folder it was converted into, under its final name
    // The package's SHA-256, computed during its conversion when the batch
    // was asked for it ("" otherwise, or when it could not be read).
    std::string sha256{};
    bool converted = false;
    // The package where it lies after its conversion, as it was then: a
    // file found otherwise later was replaced since.
    std::optional<fs::FileIdentity> identity{};
};

// Everything one batch shares between its files.
struct Batch {
    std::string programFolder;
    platform::Platform& platform;
    runner::ToolRunner& runner;
    archive::ArchiveTool& archiveTool;
    ConversionView& view;

    int doneCount = 0;
    int total = 0;
    bool titleIdNames = false;  // fixed when the batch starts
    bool singleFile = false;    // the source is one file
    // Each package's SHA-256 is wanted (a report will be written): it is
    // computed while the package is converted, on a thread of its own.
    bool hashPackages = false;
    // The save root, when the batch starts, is a content manager's PSP-save
    // folder: the final message tells how the handheld gets the items.
    bool intoContentManager = false;
    // The save root's file system tells names apart by case: the copies
    // beside each game are named as the content manager reads them there.
    bool caseSensitiveRoot = false;
    // The save root's file system holds no file of 4 GiB or more (FAT32).
    bool rootHoldsNo4GiB = false;
    // Set when the batch starts: hidden in background mode.
    platform::WindowStyle toolWindowStyle = platform::WindowStyle::Normal;

    std::atomic<bool> cancel{false};  // the stop button
    std::vector<FileProblem> problems{};
    // The package folders of the files converted, under their final names.
    std::vector<std::string> converted{};
    // Every file whose conversion started, in the order they started.
    std::vector<FileOutcome> outcomes{};
    // The files whose conversion ended because the archive tool could not be
    // started, each once.
    std::set<std::string> toolNotStarted{};

    // The files a batch started from a preview converts (the paths it
    // showed); none: every file the walk meets.
    const std::set<std::string>* only = nullptr;

    // The packages the walk meets before the game they install onto, by
    // that game (install_order.h), and those of them not converted yet.
    std::map<std::string, std::vector<std::string>> deferred{};
    std::set<std::string> waiting{};

    SourceGuard guard{};          // what no step may remove or rename
    fs::VisitedFolders walked{};  // the real folders the walk has met
    std::string probeFolder{};    // this batch's own folder for the archive probe
    // TITLE_ID -> the package of this batch whose folders carry that name:
    // no later package of the batch may replace them.
    std::map<std::string, std::string> titleIdFolders{};

    // Progress: the bytes of the batch's packages; the file being converted
    // adds its share from the bytes its archive work has done.
    int filesHandled = 0;
    double fileShare = 0;
    // The package bytes of the batch, of the files handled, of the current file.
    std::uint64_t bytesTotal = 0, bytesHandled = 0, fileBytes = 0;
    void fileProgress(std::uint64_t done, std::uint64_t totalBytes) {
        if (total <= 0 || totalBytes == 0) return;
        double share = static_cast<double>(done) / static_cast<double>(totalBytes);
        if (share > 0.999) share = 0.999;
        if (share <= fileShare) return;
        fileShare = share;
        const std::uint64_t now =
            bytesHandled + static_cast<std::uint64_t>(share * static_cast<double>(fileBytes));
        view.setProgress(fraction(now, fileShare));
        view.setBytes(now, bytesTotal);
    }
    // The bar's fraction: the package bytes done of those to do, as the
    // MB figure beside it counts them (the files handled, with the current
    // file's share, when the packages have no bytes to tell); below 1, which
    // is the end of the batch alone.
    double fraction(std::uint64_t doneBytes, double share = 0) const {
        double f = 0;
        if (bytesTotal > 0)
            f = static_cast<double>(doneBytes) / static_cast<double>(bytesTotal);
        else if (total > 0)
            f = (filesHandled + share) / total;
        return f < 0.999 ? f : 0.999;
    }
};

}  // namespace kestrow::convert
