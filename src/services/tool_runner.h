#pragma once
// Starting an external tool from a command line and waiting for it while the
// windows stay live (RunAndWait, wait, findToolWindow).
#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/event_pump.h"
#include "platform/process.h"

namespace kestrow::runner {

// Splits a command line into program and arguments the way the quoted forms of
// the program are meant: a double quote starts or ends a quoted part (the quote
// itself is dropped), spaces outside quotes separate arguments. The program
// path loses trailing spaces and dots, as Windows path rules drop them.
std::vector<std::string> splitCommandLine(const std::string& commandLine);

class ToolRunner {
public:
    ToolRunner(platform::ProcessLauncher& launcher, platform::EventPump& pump,
               platform::ToolWindows& windows);

    // RunAndWait: runs a command line and waits for it, windows live.
    // Starts the command line with the window style and polls every 10 ms
    // until the process has ended, or until timeoutMs / 10 + 1 polls have
    // passed (timeoutMs -1: no limit). Returns false, before any waiting,
    // when the program cannot be started.
    bool RunAndWait(const std::string& commandLine, platform::WindowStyle style, int timeoutMs);

    // Starts the command line; 0 when it cannot be started. An unquoted
    // program path with spaces in it is found as Windows finds it: when the
    // first word names no file, the following words are joined on until the
    // text names one.
    platform::ProcessId start(const std::string& commandLine, platform::WindowStyle style);
    // Starts the program argv[0] with exactly these arguments (nothing in
    // them is split or read as a quote); 0 when it cannot be started.
    platform::ProcessId start(const std::vector<std::string>& argv, platform::WindowStyle style);
    // The exit code of a process that has ended (-1: killed or unknown).
    int exitCode(platform::ProcessId pid) { return launcher_.exitCode(pid); }
    // Polls every 10 ms without limit until the process has ended.
    void waitForExit(platform::ProcessId pid);
    // The same; when *cancel turns true the process is stopped (stop) and the
    // result is false. True when the process ended by itself.
    bool waitForExit(platform::ProcessId pid, const std::atomic<bool>* cancel);
    // Asks the process to end, waits up to 500 ms, then kills it and waits up
    // to 2 s more for it to go.
    void stop(platform::ProcessId pid);
    // Holds the caller for ms milliseconds while window events run.
    void wait(int ms);
    // The first top-level window with this class and title (null: any); 0 if none.
    std::uintptr_t findToolWindow(const std::string* className, const std::string* title);
    void hideWindow(std::uintptr_t handle);

    platform::ProcessLauncher& launcher() { return launcher_; }
    platform::EventPump& pump() { return pump_; }

private:
    platform::ProcessLauncher& launcher_;
    platform::EventPump& pump_;
    platform::ToolWindows& windows_;
};

}  // namespace kestrow::runner
