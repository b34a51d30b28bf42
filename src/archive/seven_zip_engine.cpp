#include "archive/seven_zip_engine.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <set>
#include <system_error>

#include "archive/disk_writer.h"
#include "archive/entry_names.h"
#include "archive/rar_headers.h"
#include "archive/staging.h"
#include "archive/volumes.h"
#include "archive/zip_reader.h"
#include "archive/zip_writer.h"
#include "platform/files.h"
#include "platform/path_rules.h"
#include "platform/process.h"
#include "services/fs.h"
#include "services/tool_runner.h"

namespace kestrow::archive {

namespace sevenzip {

std::string quote(const std::string& text) { return "\"" + text + "\""; }

std::string extractCommand(const std::string& tool, const std::string& archive,
                           const std::string& outDir) {
    return quote(tool) + " x " + quote(archive) + " -y -o" + quote(outDir);
}

std::string extractWithPasswordCommand(const std::string& tool, const std::string& archive,
                                       const std::string& password, const std::string& outDir) {
    return tool + " x " + quote(archive) + " -p" + password + " -y -o" + quote(outDir);
}

std::string extractOneCommand(const std::string& tool, const std::string& archive,
                              const std::string& outDir, const std::string& innerPath) {
    return quote(tool) + " e " + quote(archive) + " -y -o" + quote(outDir) + " " + innerPath;
}

std::string addToZipCommand(const std::string& tool, const std::string& zip,
                            const std::vector<std::string>& sources,
                            const std::vector<std::string>& excluded) {
    std::string line = quote(tool) + " a -tzip " + quote(zip);
    for (const auto& s : sources) line += " " + quote(s);
    for (const auto& name : excluded) line += " -xr!" + quote(name);
    return line;
}

std::vector<std::string> extractArgs(const std::string& tool, const std::string& archive,
                                     const std::string& stageDir) {
    return {tool, "x", "-y", "-spd", "-o" + stageDir, "--", archive};
}

std::vector<std::string> extractWithPasswordArgs(const std::string& tool,
                                                 const std::string& archive,
                                                 const std::string& password,
                                                 const std::string& stageDir) {
    return {tool, "x", "-p" + password, "-y", "-spd", "-o" + stageDir, "--", archive};
}

std::vector<std::string> extractOneArgs(const std::string& tool, const std::string& archive,
                                        const std::string& stageDir, const std::string& innerPath) {
    return {tool, "e", "-y", "-spd", "-ssc-", "-o" + stageDir, "--", archive, innerPath};
}

std::vector<std::string> addToZipArgs(const std::string& tool, const std::string& zip,
                                      const std::vector<std::string>& sources,
                                      const std::vector<std::string>& excluded) {
    std::vector<std::string> argv{tool, "a", "-tzip", "-spd"};
    for (const auto& name : excluded) argv.push_back("-xr!" + name);
    argv.push_back("--");
    argv.push_back(zip);
    argv.insert(argv.end(), sources.begin(), sources.end());
    return argv;
}

namespace {

// True when text holds "errno=N" for this very number (7-Zip writes the
// system's error number beside its text, which may be in the user's language).
bool saysErrno(const std::string& text, int number) {
    const std::string key = "errno=" + std::to_string(number);
    for (auto at = text.find(key); at != std::string::npos; at = text.find(key, at + 1)) {
        const auto end = at + key.size();
        if (end == text.size() || !std::isdigit(static_cast<unsigned char>(text[end]))) return true;
    }
    return false;
}

// The system error 7-Zip's messages name, in the user's words; "" when none.
std::string systemWords(const std::string& text) {
    struct Known {
        int number;
        const char* text;
        const char* words;
    };
    static const Known known[] = {
        {28, "No space left on device", "磁盘空间不足"},
        {122, "Disk quota exceeded", "磁盘空间不足（已超出磁盘配额）"},
        {30, "Read-only file system", "磁盘是只读的，无法写入"},
        {13, "Permission denied", "没有读写权限"},
        {36, "File name too long", "文件名过长"},
        {5, "Input/output error", "读写出错（磁盘或设备故障）"},
        {12, "Cannot allocate memory", "内存不足"},
    };
    for (const auto& e : known)
        if (saysErrno(text, e.number) || text.find(e.text) != std::string::npos) return e.words;
    return {};
}

// What 7-Zip's messages say of the archive, in the user's words; "" when
// nothing known. Packing reads no encrypted data: no password is wrong there.
std::string archiveWords(const std::string& text, Job job) {
    struct Known {
        const char* text;
        const char* words;
        bool extractionOnly;
    };
    static const Known known[] = {
        {"Wrong password", "密码错误", true},
        {"Unexpected end of archive", "文件不完整（可能下载或复制中断）", false},
        {"Can not open the file as archive", "无法作为压缩包打开（不是压缩包或已损坏）", false},
        {"Cannot open the file as archive", "无法作为压缩包打开（不是压缩包或已损坏）", false},
        {"CRC Failed", "压缩包数据已损坏（CRC 校验失败）", false},
        {"Data Error", "压缩包数据已损坏", false},
        {"Headers Error", "压缩包数据已损坏", false},
        {"Can't allocate required memory", "内存不足", false},
    };
    for (const auto& e : known)
        if ((job == Job::Extract || !e.extractionOnly) && text.find(e.text) != std::string::npos)
            return e.words;
    return {};
}

}  // namespace

std::string exitReason(int code, Job job, const std::string& messages) {
    const std::string codeText = "（退出码 " + std::to_string(code) + "）";
    // The system's errors come first: a full disk makes 7-Zip report the
    // data it could not write as bad as well.
    std::string said = systemWords(messages);
    if (said.empty()) said = archiveWords(messages, job);
    if (!said.empty()) {
        if (code == -1) return "7-Zip 意外结束：" + said;
        return std::string(code == 1 ? "7-Zip 报告警告：" : "7-Zip 报告错误：") + said + codeText;
    }
    switch (code) {
        case 1: return "7-Zip 报告警告：有文件未能处理" + codeText;
        case 2:
            if (job == Job::Pack)
                return "7-Zip 报告错误：要打包的文件无法读取，或压缩包无法写入" + codeText;
            return "7-Zip 报告错误：压缩包已损坏、不完整、密码错误或磁盘已满" + codeText;
        case 7: return "7-Zip 无法理解命令" + codeText;
        case 8: return "7-Zip 内存不足" + codeText;
        case 255: return "7-Zip 被中止" + codeText;
        case -1: return "7-Zip 意外结束";
        default: return "7-Zip 报告错误" + codeText;
    }
}

}  // namespace sevenzip

namespace {

// 7-Zip's standard error, kept in a memory file of this process: a shell
// points the tool's standard error at it (through /proc) and then becomes
// the tool, so the process waited for is 7-Zip itself. Where that cannot be
// had (no memory file, as on Windows; a tool path that is no program) 7-Zip
// runs as it is and only its exit code speaks.
class ToolMessages {
public:
    ToolMessages() : fd_(platform::files::openMessageFile()) {}
    ~ToolMessages() {
        if (fd_ >= 0) platform::files::close(fd_);
    }
    ToolMessages(const ToolMessages&) = delete;
    ToolMessages& operator=(const ToolMessages&) = delete;

    // argv as started: through the shell when the messages can be kept.
    std::vector<std::string> route(const std::vector<std::string>& argv) const {
        const char* shell = "/bin/sh";
        if (fd_ < 0 || argv.empty() || !platform::isExecutableFile(argv[0]) ||
            !platform::isExecutableFile(shell))
            return argv;
        const std::string file = platform::files::messageFilePath(fd_);
        // "command" keeps a redirection that fails from ending the shell.
        std::vector<std::string> routed{shell, "-c", R"(command exec 2>"$1"; shift; exec "$@")",
                                        "sh", file};
        routed.insert(routed.end(), argv.begin(), argv.end());
        return routed;
    }

    // What the tool wrote (its first MiB).
    std::string text() const {
        std::string out;
        if (fd_ < 0) return out;
        char buf[65536];
        for (std::uint64_t at = 0; out.size() < (1u << 20);) {
            const std::int64_t n = platform::files::readAt(fd_, buf, sizeof buf, at);
            if (n <= 0) break;
            out.append(buf, static_cast<std::size_t>(n));
            at += static_cast<std::uint64_t>(n);
        }
        return out;
    }

private:
    int fd_;
};

// The names of the writers' work files in and below the sources, each once.
std::vector<std::string> workFilesBelow(const std::vector<std::string>& sources) {
    namespace stdfs = std::filesystem;
    std::set<std::string> names;
    for (const auto& source : sources) {
        std::error_code ec;
        stdfs::recursive_directory_iterator it(fs::toPath(source),
                                               stdfs::directory_options::skip_permission_denied,
                                               ec);
        for (; !ec && it != stdfs::recursive_directory_iterator(); it.increment(ec)) {
            std::string name = fs::fromPath(it->path().filename());
            if (!isWorkFileName(name)) continue;
            names.insert(name);
            it.disable_recursion_pending();
        }
    }
    return {names.begin(), names.end()};
}

// A copy of the archive at from under to, for 7-Zip to add to; false with
// why set.
bool copyArchive(const std::string& from, const std::string& to, std::string& why) {
    std::error_code ec;
    if (std::filesystem::copy_file(fs::toPath(from), fs::toPath(to), ec) && !ec) return true;
    const std::string words = sevenzip::systemWords("errno=" + std::to_string(ec.value()));
    why = "无法复制 " + fs::fileName(from) + "：" + (words.empty() ? ec.message() : words);
    return false;
}

// 7-Zip's switch for the code page of ZIP names without the UTF-8 mark:
// 936, as the in-process engine reads them (7-Zip's own choice is the
// system's OEM code page on Windows, which is 936 on a Chinese system only).
// Only ZIP archives take it; 7z archives refuse to open with it.
constexpr const char* kZipNamesCodePage = "-mcp=936";

// Adds that switch to both forms of an extraction: before the end of the
// switches, and in the text form after -y.
void readNamesAsCodePage936(std::vector<std::string>& argv, std::string& line) {
    argv.insert(std::find(argv.begin(), argv.end(), "--"), kZipNamesCodePage);
#ifdef _WIN32
    if (auto pos = line.find(" -y "); pos != std::string::npos)
        line.insert(pos + 3, std::string(" ") + kZipNamesCodePage);
#else
    (void)line;
#endif
}

#ifndef _WIN32
// 7-Zip for Linux has no code pages: it names what it extracts with the
// bytes a ZIP holds. The names that are code page 936 (no UTF-8 mark, not
// ASCII) are given in stage the names the in-process engine gives them,
// deepest first, so each rename finds its folder under the name 7-Zip gave.
void nameAsRead(const std::string& stage, const zip::ZipArchive& archive) {
    std::set<std::pair<std::size_t, std::string>, std::greater<>> raw;  // depth, raw path
    std::map<std::string, std::string> wanted;                          // raw path -> last name
    const auto& entries = archive.directory().entries;
    for (std::size_t i = 0; i < entries.size(); ++i) {
        std::string name(entries[i].name()), utf8 = archive.utf8Name(i);
        if (name == utf8) continue;
        while (!name.empty() && name.back() == '/') name.pop_back();
        while (!utf8.empty() && utf8.back() == '/') utf8.pop_back();
        std::size_t depth = 0, at = 0, atUtf8 = 0;
        while (at <= name.size() && atUtf8 <= utf8.size()) {
            const std::size_t end = std::min(name.find('/', at), name.size());
            const std::size_t endUtf8 = std::min(utf8.find('/', atUtf8), utf8.size());
            const std::string part = name.substr(at, end - at);
            const std::string partUtf8 = utf8.substr(atUtf8, endUtf8 - atUtf8);
            ++depth;
            if (part != partUtf8 && !part.empty() && fs::isPlainName(partUtf8)) {
                raw.emplace(depth, name.substr(0, end));
                wanted.emplace(name.substr(0, end), partUtf8);
            }
            at = end + 1;
            atUtf8 = endUtf8 + 1;
        }
    }
    for (const auto& [depth, path] : raw) {
        const std::string from = stage + "/" + path;
        const std::string to = fs::parentOf(from) + "/" + wanted[path];
        if (fs::exists(from) && !fs::exists(to)) fs::rename(from, to);
    }
}
#endif

// The first regular file in folder whose name, upper-cased, is wanted's.
std::string findFileAnyCase(const std::string& folder, const std::string& wanted) {
    const std::string up = fs::upper(wanted);
    for (const auto& file : fs::listFiles(folder))
        if (fs::upper(fs::fileName(file)) == up && fs::isFile(file)) return file;
    return {};
}

// Moves what 7-Zip extracted into outDir: the one file asked for (oneName,
// kept under that name whatever the entry's case) or the whole staging
// folder. Why it could not; "" when it could.
std::string placeStaged(StagingFolder& stage, const std::string& outDir,
                        const std::string* oneName) {
    if (!oneName) return stage.commit() ? std::string() : stage.why();
    const std::string found = findFileAnyCase(stage.path(), *oneName);
    if (!found.empty() && (!fs::makeDirs(outDir) || !fs::rename(found, outDir + "/" + *oneName)))
        return "无法移入 " + *oneName;
    return {};
}

}  // namespace

SevenZipTool::SevenZipTool(std::string binFolder, std::string consoleName, std::string windowedName,
                           runner::ToolRunner& runner)
    : bin_(std::move(binFolder)),
      console_(std::move(consoleName)),
      windowed_(std::move(windowedName)),
      runner_(runner) {}

std::string SevenZipTool::program(const RunOptions& opt) const {
    return bin_ + (opt.windowedTool ? windowed_ : console_);
}

std::string SevenZipTool::toolFor(const RunOptions& opt) const {
    return bin_ + (opt.windowedTool ? windowed_ : console_) + (opt.spaceAfterToolName ? " " : "");
}

Outcome SevenZipTool::run(const std::string& commandLine, const std::vector<std::string>& argv,
                          const RunOptions& opt, sevenzip::Job job) {
    error_.clear();
    ToolMessages messages;
#ifdef _WIN32
    (void)argv;
    platform::ProcessId pid = runner_.start(commandLine, opt.style);
#else
    (void)commandLine;
    platform::ProcessId pid = runner_.start(messages.route(argv), opt.style);
#endif
    if (pid == 0) {
        error_ = "无法启动压缩工具";
        return Outcome::NotStarted;
    }
    if (opt.lookUpWindow) lookUpWindow(opt);
    if (!runner_.waitForExit(pid, opt.cancel)) return Outcome::Cancelled;
    const int code = runner_.exitCode(pid);
    if (code == 0) return Outcome::Ran;
#ifndef _WIN32
    // The shell the tool starts through could not run it (126: no program
    // the system can run, 127: not there); 7-Zip's own codes stop at 255
    // and are none of these.
    if (code == 126 || code == 127) {
        error_ = "无法启动压缩工具";
        return Outcome::NotStarted;
    }
#endif
    // Ctrl+C reaches 7-Zip as well, which then ends at once (exit code 255),
    // often before the wait has passed the stop on to opt.cancel: one more
    // turn of the pump lets it, and a stopped job reads as stopped.
    if (opt.cancel) runner_.wait(0);
    if (opt.cancel && opt.cancel->load()) return Outcome::Cancelled;
    error_ = sevenzip::exitReason(code, job, messages.text());
    return Outcome::Failed;
}

void SevenZipTool::lookUpWindow(const RunOptions& opt) {
    // Give the tool time to open its window, then find it (the windowed
    // tool's dialog, or the console titled with the console tool's path).
    runner_.wait(700);
    std::uintptr_t window = 0;
    if (opt.windowedTool && windowed_ != console_) {
        const std::string dialogClass = "#32770";
        window = runner_.findToolWindow(&dialogClass, nullptr);
    } else {
        const std::string consoleClass = "ConsoleWindowClass";
        const std::string title = bin_ + console_;
        window = runner_.findToolWindow(&consoleClass, &title);
    }
    if (opt.hideWindow) runner_.hideWindow(window);
}

std::shared_ptr<zip::ZipArchive> SevenZipTool::checkedZip(const std::string& archive,
                                                          std::shared_ptr<zip::ZipArchive> opened) {
    // 7-Zip reads past some records a damaged download gets wrong (a
    // directory that disagrees with a local header); the ZIP reader's record
    // checks come first, so both engines refuse the same packages.
    auto zip = opened ? std::move(opened) : zip::ZipArchive::open(archive, &error_);
    if (!zip || !zip->checkRecords(error_)) return nullptr;
    // 7-Zip would read the archive in front, the in-process engine and the
    // handheld's installer the one the directory names.
    if (zip->joinedToAnother()) {
        error_ = "文件前面连着另一个压缩包，7-Zip 会读取前面那个，无法确定要转换哪一个";
        return nullptr;
    }
    return zip;
}

Outcome SevenZipTool::extractStaged(
    const std::string& outDir, const RunOptions& opt,
    const std::function<std::vector<std::string>(const std::string&)>& args,
    const std::string& commandLine, const std::string* oneName, const std::string& archive) {
    error_.clear();
    std::shared_ptr<zip::ZipArchive> zip;
    if (opt.opened || (zip::readAsZip(archive) && fs::isFile(archive))) {
        zip = checkedZip(archive, opt.opened);
        if (!zip) return Outcome::Failed;
    } else if (fs::isFile(archive)) {
        // A RAR set cut between entries: 7-Zip would extract what is there.
        error_ = cutSetProblem(readRarHeaders(volumeSet(archive).files));
        if (!error_.empty()) return Outcome::Failed;
    }
    // 7-Zip writes a name that is a path elsewhere as it reads it ("/eboot.bin"
    // over the real eboot.bin, "C:x" as a file), and of two entries with one
    // name keeps the last: the name rule decides first, as for the
    // in-process engine.
    if (fs::isFile(archive)) {
        error_ = entryNameError(archive);
        if (!error_.empty()) return Outcome::Failed;
    }
    StagingFolder stage(outDir, sevenzip::kWildcards);
    if (!stage.ok()) {
        error_ = stage.why();
        return Outcome::Failed;
    }
    std::string line = commandLine;
    std::vector<std::string> argv = args(stage.path());
#ifdef _WIN32
    // The text form names the staging folder as its output folder.
    if (auto pos = line.rfind("-o\"" + outDir + "\""); pos != std::string::npos)
        line.replace(pos, outDir.size() + 4, "-o\"" + stage.path() + "\"");
#endif
    if (zip) readNamesAsCodePage936(argv, line);
    Outcome outcome = run(line, argv, opt, sevenzip::Job::Extract);
    if (outcome != Outcome::Ran) return outcome;
#ifndef _WIN32
    if (zip) nameAsRead(stage.path(), *zip);
#endif
    error_ = placeStaged(stage, outDir, oneName);
    return error_.empty() ? outcome : Outcome::Failed;
}

Outcome SevenZipTool::extractAll(const std::string& archive, const std::string& outDir,
                                 const RunOptions& opt) {
    return extractStaged(
        outDir, opt,
        [&](const std::string& stage) {
            return sevenzip::extractArgs(program(opt), archive, stage);
        },
        sevenzip::extractCommand(toolFor(opt), archive, outDir), nullptr, archive);
}

Outcome SevenZipTool::extractAllWithPassword(const std::string& archive,
                                             const std::string& password, const std::string& outDir,
                                             const RunOptions& opt) {
    return extractStaged(
        outDir, opt,
        [&](const std::string& stage) {
            return sevenzip::extractWithPasswordArgs(program(opt), archive, password, stage);
        },
        sevenzip::extractWithPasswordCommand(toolFor(opt), archive, password, outDir), nullptr,
        archive);
}

Outcome SevenZipTool::extractOne(const std::string& archive, const std::string& outDir,
                                 const std::string& innerPath, const RunOptions& opt) {
    const std::string name = fs::fileName(innerPath);
    return extractStaged(
        outDir, opt,
        [&](const std::string& stage) {
            return sevenzip::extractOneArgs(program(opt), archive, stage, innerPath);
        },
        sevenzip::extractOneCommand(toolFor(opt), archive, outDir, innerPath), &name, archive);
}

Outcome SevenZipTool::addToZip(const std::string& zipFile, const std::vector<std::string>& sources,
                               const RunOptions& opt) {
    error_.clear();
    const std::string target = fs::normalPath(zipFile);
    // A cut-off archive of a killed run is said, not packed into.
    error_ = zip::existingArchiveProblem(target);
    if (!error_.empty()) return Outcome::Failed;
    // The work folder beside the target takes the work ZIP and 7-Zip's own
    // temporary files; with wildcards off its path is read as it is.
    StagingFolder work(target);
    if (!work.ok()) {
        error_ = work.why();
        return Outcome::Failed;
    }
    const std::string pack = work.path() + "/pack.zip";
    if (fs::exists(target) && !copyArchive(target, pack, error_)) return Outcome::Failed;
    const std::vector<std::string> excluded = workFilesBelow(sources);
    Outcome outcome = run(sevenzip::addToZipCommand(toolFor(opt), pack, sources, excluded),
                          sevenzip::addToZipArgs(program(opt), pack, sources, excluded), opt,
                          sevenzip::Job::Pack);
    if (outcome != Outcome::Ran) return outcome;
    if (!platform::files::rename(pack, target)) {
        error_ = "无法写入 " + platform::displayPath(target) + "：" + std::strerror(errno);
        return Outcome::Failed;
    }
    return Outcome::Ran;
}

}  // namespace kestrow::archive
