#include "archive/seven_zip_engine.h"

#include "archive/staging.h"
#include "archive/zip_reader.h"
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
                            const std::vector<std::string>& sources) {
    std::string line = quote(tool) + " a -tzip " + quote(zip);
    for (const auto& s : sources) line += " " + quote(s);
    return line;
}

std::vector<std::string> extractArgs(const std::string& tool, const std::string& archive,
                                     const std::string& stageDir) {
    return {tool, "x", "-y", "-o" + stageDir, "--", archive};
}

std::vector<std::string> extractWithPasswordArgs(const std::string& tool,
                                                 const std::string& archive,
                                                 const std::string& password,
                                                 const std::string& stageDir) {
    return {tool, "x", "-p" + password, "-y", "-o" + stageDir, "--", archive};
}

std::vector<std::string> extractOneArgs(const std::string& tool, const std::string& archive,
                                        const std::string& stageDir, const std::string& innerPath) {
    return {tool, "e", "-y", "-ssc-", "-o" + stageDir, "--", archive, innerPath};
}

std::vector<std::string> addToZipArgs(const std::string& tool, const std::string& zip,
                                      const std::vector<std::string>& sources) {
    // Work files of a run that crashed are never packed.
    std::vector<std::string> argv{tool, "a", "-tzip", "-xr!.kestrow-*", "--", zip};
    argv.insert(argv.end(), sources.begin(), sources.end());
    return argv;
}

std::string exitReason(int code) {
    switch (code) {
        case 1: return "7-Zip 报告警告：有文件未能处理（退出码 1）";
        case 2: return "7-Zip 报告错误：压缩包已损坏、不完整、密码错误或磁盘已满（退出码 2）";
        case 7: return "7-Zip 无法理解命令（退出码 7）";
        case 8: return "7-Zip 内存不足（退出码 8）";
        case -1: return "7-Zip 意外结束";
        default: return "7-Zip 报告错误（退出码 " + std::to_string(code) + "）";
    }
}

}  // namespace sevenzip

namespace {

// The first regular file in folder whose name, upper-cased, is wanted's.
std::string findFileAnyCase(const std::string& folder, const std::string& wanted) {
    const std::string up = fs::upper(wanted);
    for (const auto& file : fs::listFiles(folder))
        if (fs::upper(fs::fileName(file)) == up && fs::isFile(file)) return file;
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
                          const RunOptions& opt) {
    error_.clear();
#ifdef _WIN32
    platform::ProcessId pid = runner_.start(commandLine, opt.style);
#else
    (void)commandLine;
    platform::ProcessId pid = runner_.start(argv, opt.style);
#endif
    if (pid == 0) {
        error_ = "无法启动压缩工具";
        return Outcome::NotStarted;
    }
    if (opt.lookUpWindow) {
        // Give the tool time to open its window, then find it (the windowed
        // tool's dialog, or the console titled with the console tool's path).
        runner_.wait(700);
        std::uintptr_t window = 0;
        if (opt.windowedTool) {
            const std::string dialogClass = "#32770";
            window = runner_.findToolWindow(&dialogClass, nullptr);
        } else {
            const std::string consoleClass = "ConsoleWindowClass";
            const std::string title = bin_ + console_;
            window = runner_.findToolWindow(&consoleClass, &title);
        }
        if (opt.hideWindow) runner_.hideWindow(window);
    }
    if (!runner_.waitForExit(pid, opt.cancel)) return Outcome::Cancelled;
    int code = runner_.exitCode(pid);
    if (code == 0) return Outcome::Ran;
    error_ = sevenzip::exitReason(code);
    return Outcome::Failed;
}

Outcome SevenZipTool::extractStaged(
    const std::string& outDir, const RunOptions& opt,
    const std::function<std::vector<std::string>(const std::string&)>& args,
    const std::string& commandLine, const std::string* oneName, const std::string& archive) {
    error_.clear();
    // 7-Zip reads past some records a damaged download gets wrong (a
    // directory that disagrees with a local header); the ZIP reader's record
    // checks come first, so both engines refuse the same packages.
    if (zip::readAsZip(archive) && fs::isFile(archive)) {
        auto zip = zip::ZipArchive::open(archive, &error_);
        if (!zip || !zip->checkRecords(error_)) return Outcome::Failed;
        // 7-Zip would read the archive in front, the in-process engine and
        // the handheld's installer the one the directory names.
        if (zip->joinedToAnother()) {
            error_ = "文件前面连着另一个压缩包，7-Zip 会读取前面那个，无法确定要转换哪一个";
            return Outcome::Failed;
        }
    }
    StagingFolder stage(outDir);
    if (!stage.ok()) {
        error_ = stage.why();
        return Outcome::Failed;
    }
    std::string line = commandLine;
#ifdef _WIN32
    // The text form names the staging folder as its output folder.
    if (auto pos = line.rfind("-o\"" + outDir + "\""); pos != std::string::npos)
        line.replace(pos, outDir.size() + 4, "-o\"" + stage.path() + "\"");
#endif
    Outcome outcome = run(line, args(stage.path()), opt);
    if (outcome != Outcome::Ran) return outcome;
    if (oneName) {
        // The probe keeps the name asked for, whatever the entry's case.
        std::string found = findFileAnyCase(stage.path(), *oneName);
        if (!found.empty() &&
            (!fs::makeDirs(outDir) || !fs::rename(found, outDir + "/" + *oneName)))
            error_ = "无法移入 " + *oneName;
    } else if (!stage.commit()) {
        error_ = stage.why();
    }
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
    return run(sevenzip::addToZipCommand(toolFor(opt), zipFile, sources),
               sevenzip::addToZipArgs(program(opt), zipFile, sources), opt);
}

}  // namespace kestrow::archive
