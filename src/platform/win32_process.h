#pragma once
// Starting tools as child processes on Windows (CreateProcessW), and finding
// and hiding their windows.
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "platform/process.h"

namespace kestrow::platform {

// Starts tools with CreateProcessW, their standard streams on NUL, so a tool
// never waits for an answer nor blocks on a full pipe. A hidden tool gets
// no console window; a normal one opens its own. The launcher keeps a
// handle on each child it started until its end has been seen, so an id is
// never one a new process has taken, and it never ends a process it did not
// start.
class Win32ProcessLauncher : public ProcessLauncher {
public:
    Win32ProcessLauncher() = default;
    ~Win32ProcessLauncher() override;
    Win32ProcessLauncher(const Win32ProcessLauncher&) = delete;
    Win32ProcessLauncher& operator=(const Win32ProcessLauncher&) = delete;

    // argv is joined into a command line that the C runtime's rules split
    // back into argv (quotes and backslashes escaped).
    ProcessId start(const std::vector<std::string>& argv, WindowStyle style) override;
    // The text goes to the program exactly as written.
    ProcessId startLine(const std::string& commandLine, const std::vector<std::string>& argv,
                        WindowStyle style) override;
    bool isRunning(ProcessId pid) override;
    // Soft: asks the tool's windows to close; hard: ends it at once.
    void terminate(ProcessId pid, bool hard) override;
    void terminateAll() override;
    int exitCode(ProcessId pid) override;

    // The program file argv[0] names (a path, or a name looked up in PATH
    // with ".exe" added when it has no extension); "" when there is none.
    static std::string resolveProgram(const std::string& program);
    // argv as one command line the C runtime splits back into argv.
    static std::string joinCommandLine(const std::vector<std::string>& argv);

private:
    ProcessId launch(const std::string& program, const std::string& commandLine, WindowStyle style);

    std::mutex mutex_;
    std::map<ProcessId, void*> children_;  // id -> process handle
    std::map<ProcessId, int> exitCodes_;   // of children seen to end, until asked
};

// Runs program with argv[1...] as its arguments, on this process's console
// and standard streams, and waits for it; its exit code, or -1 when it
// cannot be started. It ends with this process: a console closed, or a
// Ctrl+C that ends the caller, ends it too.
int runAndWaitWithThisProcess(const std::string& program, const std::vector<std::string>& argv);

// Top-level windows by class and title (FindWindowW), hidden with ShowWindow.
class Win32ToolWindows : public ToolWindows {
public:
    std::uintptr_t find(const std::string* className, const std::string* title) override;
    void hide(std::uintptr_t handle) override;
};

}  // namespace kestrow::platform
