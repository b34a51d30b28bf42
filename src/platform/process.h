#pragma once
// Starting external tools and watching them.
#include <cstdint>
#include <string>
#include <vector>

namespace kestrow::platform {

// A regular file this process may run.
bool isExecutableFile(const std::string& path);

#ifndef _WIN32
// Runs the program path in this process's place with argv (argv[0] its
// name), the environment, the working folder and the open files as they
// are. Returns only when the program cannot be started, with the reason.
std::string replaceProcess(const std::string& path, const std::vector<std::string>& argv);
#endif

// Window style of a started tool: "0" hidden, "1" normal with focus. On Linux
// a console tool has no window, so the style only travels along.
enum class WindowStyle : int { Hidden = 0, Normal = 1 };

using ProcessId = std::int64_t;

class ProcessLauncher {
public:
    virtual ~ProcessLauncher() = default;
    // Starts the program argv[0] with its arguments. Returns the process id,
    // or 0 when the program cannot be started.
    virtual ProcessId start(const std::vector<std::string>& argv, WindowStyle style) = 0;
    // Starts a command line written as text, split into argv as the tool
    // runner reads it. Windows passes the text to the program as written
    // (its programs split their command lines themselves); elsewhere argv
    // is started.
    virtual ProcessId startLine(const std::string& commandLine,
                                const std::vector<std::string>& argv, WindowStyle style) {
        (void)commandLine;
        return start(argv, style);
    }
    // True while the process exists (it is reaped once it has ended).
    virtual bool isRunning(ProcessId pid) = 0;
    // Asks the process to end (SIGTERM), or kills it at once (SIGKILL).
    virtual void terminate(ProcessId pid, bool hard) = 0;
    // Ends every process this launcher started that still runs.
    virtual void terminateAll() = 0;
    // The exit code of a process that isRunning has seen end; -1 when it
    // was ended by a signal or is not known.
    virtual int exitCode(ProcessId) { return -1; }
};

// Window lookup and hiding. Tools have no windows of their own on Linux, so
// the implementation there finds nothing and hides nothing.
class ToolWindows {
public:
    virtual ~ToolWindows() = default;
    // Handle of the first top-level window with this class and title; an empty
    // optional text matches any. 0 when there is none.
    virtual std::uintptr_t find(const std::string* className, const std::string* title) = 0;
    virtual void hide(std::uintptr_t handle) = 0;
};

}  // namespace kestrow::platform
