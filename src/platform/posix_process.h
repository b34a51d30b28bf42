#pragma once
// Starting tools as child processes on POSIX systems, and the window services
// of a system where tools have no windows of their own.
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "platform/process.h"

namespace kestrow::platform {

// Starts tools with posix_spawn. A tool reads from /dev/null and writes to
// /dev/null, so it never waits for an answer nor blocks on a full pipe. The
// launcher keeps the ids of the children it started and reaps each one when
// isRunning sees it has ended; it never signals a process it did not start.
class PosixProcessLauncher : public ProcessLauncher {
public:
    PosixProcessLauncher() = default;
    PosixProcessLauncher(const PosixProcessLauncher&) = delete;
    PosixProcessLauncher& operator=(const PosixProcessLauncher&) = delete;

    // argv[0] is a path (with a "/") or a name looked up in PATH. Returns 0,
    // without starting anything, when that is no executable file.
    ProcessId start(const std::vector<std::string>& argv, WindowStyle style) override;
    bool isRunning(ProcessId pid) override;
    void terminate(ProcessId pid, bool hard) override;
    // Kills every child still running and reaps it.
    void terminateAll() override;
    int exitCode(ProcessId pid) override;

    // The executable file argv[0] names, or "" when there is none.
    static std::string resolveProgram(const std::string& program);

private:
    std::mutex mutex_;
    std::set<ProcessId> children_;
    std::map<ProcessId, int> exitCodes_;  // of reaped children, until asked
};

// Tools have no windows on Linux: nothing is found, nothing is hidden.
class NullToolWindows : public ToolWindows {
public:
    std::uintptr_t find(const std::string*, const std::string*) override { return 0; }
    void hide(std::uintptr_t) override {}
};

}  // namespace kestrow::platform
