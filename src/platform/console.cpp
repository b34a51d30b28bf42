#include "platform/console.h"

#include <unistd.h>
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

extern "C" void onSigint(int) {
    gInterrupted.store(true);
    std::signal(SIGINT, SIG_DFL);  // a second Ctrl+C ends the program at once
}
}  // namespace

void installInterruptHandler() { std::signal(SIGINT, onSigint); }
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

bool stdinIsTerminal() { return ::isatty(STDIN_FILENO) == 1; }
bool stdoutIsTerminal() { return ::isatty(STDOUT_FILENO) == 1; }

}  // namespace kestrow::platform
