#include "services/tool_runner.h"

#include <filesystem>
#include <system_error>

#include "services/fs.h"

namespace kestrow::runner {

namespace {

struct Token {
    std::string text;
    std::size_t begin = 0;  // where the token starts and ends in the line
    std::size_t end = 0;
    bool quoted = false;  // held a double quote
};

std::vector<Token> tokenize(const std::string& line) {
    std::vector<Token> out;
    Token cur;
    bool inQuotes = false;
    bool have = false;
    for (std::size_t i = 0; i < line.size(); ++i) {
        char c = line[i];
        if (c == '"') {
            if (!have) cur.begin = i;
            inQuotes = !inQuotes;
            cur.quoted = true;
            have = true;
        } else if ((c == ' ' || c == '\t') && !inQuotes) {
            if (have) {
                cur.end = i;
                out.push_back(std::move(cur));
                cur = Token();
                have = false;
            }
        } else {
            if (!have) cur.begin = i;
            cur.text += c;
            have = true;
        }
    }
    if (have) {
        cur.end = line.size();
        out.push_back(std::move(cur));
    }
    return out;
}

// Windows drops trailing spaces and dots from a path's last name ("7z.exe "
// names 7z.exe). A name made only of dots ("." or "..") keeps them.
std::string trimProgramPath(std::string p) {
    std::size_t cut = p.size();
    while (cut > 0 && (p[cut - 1] == ' ' || p[cut - 1] == '.')) --cut;
    std::size_t lastSep = p.find_last_of('/');
    std::size_t nameStart = lastSep == std::string::npos ? 0 : lastSep + 1;
    if (cut <= nameStart) {
        // Nothing but dots and spaces in the last name: drop only the spaces.
        cut = p.size();
        while (cut > nameStart && p[cut - 1] == ' ') --cut;
    }
    p.resize(cut);
    return p;
}

bool isRegularFile(const std::string& path) {
    std::error_code ec;
    return std::filesystem::is_regular_file(fs::toPath(path), ec);
}

}  // namespace

std::vector<std::string> splitCommandLine(const std::string& commandLine) {
    std::vector<std::string> out;
    for (auto& t : tokenize(commandLine)) out.push_back(std::move(t.text));
    if (!out.empty()) out[0] = trimProgramPath(out[0]);
    return out;
}

namespace {

// The argument list a command line starts. An unquoted program path that
// holds spaces reaches the tool as it would on Windows, where the system tries
// "C:\My", then "C:\My Tools\7z.exe", ...: when the first word names no file,
// the words after it are joined on, text as written, until one does.
std::vector<std::string> argvFor(const std::string& line) {
    std::vector<Token> tokens = tokenize(line);
    std::vector<std::string> argv;
    if (tokens.empty()) return argv;
    std::size_t programEnd = 0;  // index of the last token that forms the program
    std::string program = trimProgramPath(tokens[0].text);
    if (!tokens[0].quoted && !isRegularFile(program)) {
        for (std::size_t k = 1; k < tokens.size() && !tokens[k].quoted; ++k) {
            std::string joined =
                trimProgramPath(line.substr(tokens[0].begin, tokens[k].end - tokens[0].begin));
            if (isRegularFile(joined)) {
                program = joined;
                programEnd = k;
                break;
            }
        }
    }
    argv.push_back(program);
    for (std::size_t i = programEnd + 1; i < tokens.size(); ++i)
        argv.push_back(std::move(tokens[i].text));
    return argv;
}

}  // namespace

ToolRunner::ToolRunner(platform::ProcessLauncher& launcher, platform::EventPump& pump,
                       platform::ToolWindows& windows)
    : launcher_(launcher), pump_(pump), windows_(windows) {}

bool ToolRunner::RunAndWait(const std::string& commandLine, platform::WindowStyle style,
                            int timeoutMs) {
    platform::ProcessId pid = start(commandLine, style);
    if (pid == 0) return false;
    int polls = 0;
    do {
        if (!launcher_.isRunning(pid)) break;
        wait(10);
        ++polls;
    } while (timeoutMs == -1 || polls <= timeoutMs / 10);
    return true;
}

platform::ProcessId ToolRunner::start(const std::string& commandLine, platform::WindowStyle style) {
    std::vector<std::string> argv = argvFor(commandLine);
    if (argv.empty() || argv[0].empty()) return 0;
    return launcher_.startLine(commandLine, argv, style);
}

platform::ProcessId ToolRunner::start(const std::vector<std::string>& argv,
                                      platform::WindowStyle style) {
    if (argv.empty() || argv[0].empty()) return 0;
    return launcher_.start(argv, style);
}

void ToolRunner::waitForExit(platform::ProcessId pid) {
    while (launcher_.isRunning(pid)) wait(10);
}

bool ToolRunner::waitForExit(platform::ProcessId pid, const std::atomic<bool>* cancel) {
    while (launcher_.isRunning(pid)) {
        if (cancel && cancel->load()) {
            stop(pid);
            return false;
        }
        wait(10);
    }
    return true;
}

void ToolRunner::stop(platform::ProcessId pid) {
    // Ask first, give the tool a moment to clean up, then kill; either way the
    // wait is bounded.
    launcher_.terminate(pid, false);
    for (int i = 0; i < 50 && launcher_.isRunning(pid); ++i) wait(10);
    if (!launcher_.isRunning(pid)) return;
    launcher_.terminate(pid, true);
    for (int i = 0; i < 200 && launcher_.isRunning(pid); ++i) wait(10);
}

void ToolRunner::wait(int ms) { pump_.wait(ms); }

std::uintptr_t ToolRunner::findToolWindow(const std::string* className, const std::string* title) {
    return windows_.find(className, title);
}

void ToolRunner::hideWindow(std::uintptr_t handle) {
    if (handle != 0) windows_.hide(handle);
}

}  // namespace kestrow::runner
