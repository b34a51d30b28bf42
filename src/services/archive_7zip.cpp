/*
 * Turns archive requests into 7-Zip command lines and runs them through the tool runner. Each
 * public operation picks the program with toolFor, lets a function in sevenzip build the line, and
 * passes it to run. There the options decide between one blocking call and a start followed by a
 * separate wait, which is needed to find the tool's window or to cancel. The outcome tells whether
 * the tool ran, not whether 7-Zip succeeded with the archive.
 */
#include "services/archive_7zip.h"

#include "services/tool_runner.h"

namespace kestrow::archive {

namespace sevenzip {

std::string quote(const std::string& text) { return "\"" + text + "\""; }

std::string extractCommand(const std::string& tool, const std::string& archive,
                           const std::string& outDir) {
    // Command x keeps the folders stored in the archive. The -y switch answers yes to 7-Zip's
    // questions, so a run with no visible window does not stop at a prompt. The folder must follow
    // -o with no space between.
    return quote(tool) + " x " + quote(archive) + " -y -o" + quote(outDir);
}

std::string extractWithPasswordCommand(const std::string& tool, const std::string& archive,
                                       const std::string& password, const std::string& outDir) {
    // The password is joined directly to -p, as 7-Zip expects.
    return tool + " x " + quote(archive) + " -p" + password + " -y -o" + quote(outDir);
}

std::string extractOneCommand(const std::string& tool, const std::string& archive,
                              const std::string& outDir, const std::string& innerPath) {
    // Command e drops the stored folders, so the inner file a/b.txt lands as b.txt directly in
    // outDir.
    return quote(tool) + " e " + quote(archive) + " -y -o" + quote(outDir) + " " + innerPath;
}

std::string addToZipCommand(const std::string& tool, const std::string& zip,
                            const std::vector<std::string>& sources) {
    // Tool 7z, zip a.zip and sources x and y give: "7z" a -tzip "a.zip" "x" "y". The type is set
    // by the switch, so it does not depend on the file's extension.
    std::string line = quote(tool) + " a -tzip " + quote(zip);
    for (const auto& s : sources) line += " " + quote(s);
    return line;
}

}  // namespace sevenzip

// The runner is held by reference and must outlive this object.
SevenZipTool::SevenZipTool(std::string binFolder, std::string consoleName, std::string windowedName,
                           runner::ToolRunner& runner)
    : bin_(std::move(binFolder)),
      console_(std::move(consoleName)),
      windowed_(std::move(windowedName)),
      runner_(runner) {}

std::string SevenZipTool::toolFor(const RunOptions& opt) const {
    // The parts are joined as they are: folder bin/ and program 7z give bin/7z, so the folder has
    // to bring its own separator.
    return bin_ + (opt.windowedTool ? windowed_ : console_) + (opt.spaceAfterToolName ? " " : "");
}

Outcome SevenZipTool::run(const std::string& commandLine, const RunOptions& opt) {
    // With no window to find and nothing that can cancel, a single blocking call is enough. Either
    // need requires the process id, which only Start returns.
    if (!opt.lookUpWindow && !opt.cancel) {
        std::string style = std::to_string(static_cast<int>(opt.style));
        return runner_.RunAndWait(commandLine, style, -1) ? Outcome::Ran : Outcome::NotStarted;
    }
    platform::ProcessId pid = runner_.Start(commandLine, opt.style);
    if (pid == 0) return Outcome::NotStarted;
    if (opt.lookUpWindow) {
        // Give the tool time to open its window, then find it (the windowed
        // tool's dialog, or the console titled with the console tool's path).
        runner_.Wait(700);
        std::uintptr_t window = 0;
        if (opt.windowedTool) {
            const std::string dialogClass = "#32770";
            window = runner_.FindToolWindow(&dialogClass, nullptr);
        } else {
            const std::string consoleClass = "ConsoleWindowClass";
            // Built from the parts and not with toolFor, so the optional trailing space never
            // enters the title being looked for.
            const std::string title = bin_ + console_;
            window = runner_.FindToolWindow(&consoleClass, &title);
        }
        if (opt.hideWindow) runner_.HideWindow(window);
    }
    // The wait also follows a window lookup without a cancel option. A false result is reported as
    // Cancelled, since a failed start has already returned above.
    return runner_.WaitForExit(pid, opt.cancel) ? Outcome::Ran : Outcome::Cancelled;
}

Outcome SevenZipTool::extractAll(const std::string& archive, const std::string& outDir,
                                 const RunOptions& opt) {
    return run(sevenzip::extractCommand(toolFor(opt), archive, outDir), opt);
}

Outcome SevenZipTool::extractAllWithPassword(const std::string& archive, const std::string& password,
                                             const std::string& outDir, const RunOptions& opt) {
    return run(sevenzip::extractWithPasswordCommand(toolFor(opt), archive, password, outDir), opt);
}

Outcome SevenZipTool::extractOne(const std::string& archive, const std::string& outDir,
                                 const std::string& innerPath, const RunOptions& opt) {
    return run(sevenzip::extractOneCommand(toolFor(opt), archive, outDir, innerPath), opt);
}

Outcome SevenZipTool::addToZip(const std::string& zipFile, const std::vector<std::string>& sources,
                               const RunOptions& opt) {
    return run(sevenzip::addToZipCommand(toolFor(opt), zipFile, sources), opt);
}

}  // namespace kestrow::archive
