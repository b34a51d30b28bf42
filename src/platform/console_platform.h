#pragma once
// The services a program runs with when there is no window: messages on an
// output stream, questions on the terminal (No without one), waits that
// sleep, tools started as child processes, no tool windows (Windows: also
// downloads, which the Linux command line makes with Qt). The command line
// uses it, and so do the benchmarks (with messages sent to a stream they keep).
#include <iosfwd>

#include "platform/console.h"
#include "platform/platform.h"
#include "platform/system_process.h"
#ifdef _WIN32
#include "platform/win32_downloader.h"
#endif

namespace kestrow::platform {

class ConsolePlatform {
public:
    ConsolePlatform(std::ostream& out, std::istream& in, bool interactive)
        : dialogs_(out, in, interactive) {
        platform_.dialogs = &dialogs_;
        platform_.pump = &pump_;
        platform_.processes = &launcher_;
        platform_.toolWindows = &windows_;
#ifdef _WIN32
        platform_.downloader = &downloader_;
#endif
    }
    ConsolePlatform(const ConsolePlatform&) = delete;
    ConsolePlatform& operator=(const ConsolePlatform&) = delete;

    Platform& platform() { return platform_; }
    SleepingPump& pump() { return pump_; }

private:
    ConsoleDialogs dialogs_;
    SleepingPump pump_;
    SystemProcessLauncher launcher_;
    SystemToolWindows windows_;
#ifdef _WIN32
    // The Linux command line downloads with Qt (search/qt/update_table_cli).
    Win32Downloader downloader_;
#endif
    Platform platform_;
};

}  // namespace kestrow::platform
