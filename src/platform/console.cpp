#include "platform/console.h"

#ifdef _WIN32
#include <io.h>
#include <windows.h>
// After windows.h, which it needs.
#include <shellapi.h>

#include "platform/win32_text.h"
#else
#include <unistd.h>
#endif
#include <atomic>
#include <chrono>
#include <csignal>
#include <iostream>
#include <thread>

namespace kestrow::platform {

ConsoleDialogs::ConsoleDialogs(std::ostream& out, std::istream& in, bool interactive)
    : out_(out), in_(in), interactive_(interactive) {}

void ConsoleDialogs::message(const std::string& text, const std::string&) {
    out_ << text << '\n' << std::flush;
}

bool ConsoleDialogs::ask(const std::string& text, const std::string& title, bool defaultYes) {
    if (!interactive_) return false;
    if (!title.empty()) out_ << title << '\n';
    out_ << text << ' ' << (defaultYes ? "[Y/n]" : "[y/N]") << ' ' << std::flush;
    std::string answer;
    if (!std::getline(in_, answer)) return false;
    if (!answer.empty() && answer.back() == '\r') answer.pop_back();
    // Enter alone takes the default button, as it does in the window.
    if (answer.empty()) return defaultYes;
    return answer == "y" || answer == "Y" || answer == "yes";
}

bool ConsoleDialogs::confirm(const std::string& text, const std::string& title, Icon) {
    return ask(text, title, false);
}

bool ConsoleDialogs::askYesNo(const std::string& text, const std::string& title, bool defaultYes,
                              Icon) {
    return ask(text, title, defaultYes);
}

std::optional<std::string> ConsoleDialogs::pickFolder(const std::string&, const std::string&) {
    return std::nullopt;
}

std::optional<std::string> ConsoleDialogs::pickFile(const std::string&, const std::string&,
                                                    const std::string&, const std::string&) {
    return std::nullopt;
}

namespace {
std::atomic<bool> gInterrupted{false};

#ifdef _WIN32
BOOL WINAPI onCtrl(DWORD event) {
    if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT) return FALSE;
    // A second Ctrl+C ends the program at once (the system's own handler).
    return gInterrupted.exchange(true) ? FALSE : TRUE;
}
#else
extern "C" void onSigint(int) {
    gInterrupted.store(true);
    std::signal(SIGINT, SIG_DFL);  // a second Ctrl+C ends the program at once
}
#endif
}  // namespace

#ifdef _WIN32
void installInterruptHandler() { ::SetConsoleCtrlHandler(onCtrl, TRUE); }
#else
void installInterruptHandler() { std::signal(SIGINT, onSigint); }
#endif
bool interrupted() { return gInterrupted.load(); }

void SleepingPump::checkInterrupt() {
    if (!reported_ && interrupted()) {
        reported_ = true;
        if (onInterrupt) onInterrupt();
    }
}

void SleepingPump::wait(int ms) {
    checkInterrupt();
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
    checkInterrupt();
}

#ifdef _WIN32
namespace {
// A console a user types into or reads from. The C runtime's _isatty is true
// for every character device, the NUL device included ("< NUL"), which no
// one answers; only a console handle has a console mode.
bool isConsole(DWORD which) {
    DWORD mode = 0;
    HANDLE h = ::GetStdHandle(which);
    return h != nullptr && h != INVALID_HANDLE_VALUE && ::GetConsoleMode(h, &mode) != 0;
}
}  // namespace

bool stdinIsTerminal() { return isConsole(STD_INPUT_HANDLE); }
bool stdoutIsTerminal() { return isConsole(STD_OUTPUT_HANDLE); }

std::vector<std::string> commandLineArguments(int argc, char** argv) {
    int n = 0;
    LPWSTR* wide = ::CommandLineToArgvW(::GetCommandLineW(), &n);
    if (!wide) return std::vector<std::string>(argv, argv + argc);
    std::vector<std::string> args;
    for (int i = 0; i < n; ++i) args.push_back(win32::narrow(wide[i]));
    ::LocalFree(wide);
    return args;
}
#else
bool stdinIsTerminal() { return ::isatty(STDIN_FILENO) == 1; }
bool stdoutIsTerminal() { return ::isatty(STDOUT_FILENO) == 1; }

std::vector<std::string> commandLineArguments(int argc, char** argv) {
    return std::vector<std::string>(argv, argv + argc);
}
#endif

}  // namespace kestrow::platform
