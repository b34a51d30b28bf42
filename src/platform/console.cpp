#include "platform/console.h"

#ifdef _WIN32
#include <io.h>
#include <windows.h>
// After windows.h, which it needs.
#include <shellapi.h>

#include "platform/text_codec.h"
#include "platform/win32_text.h"
#else
#include <unistd.h>
#endif
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <iostream>
#include <streambuf>
#include <thread>

namespace kestrow::platform {

ConsoleDialogs::ConsoleDialogs(std::ostream& out, std::istream& in, bool interactive)
    : out_(out), in_(in), interactive_(interactive) {}

void ConsoleDialogs::message(const std::string& text, const std::string&) {
    out_ << text << '\n' << std::flush;
}

bool ConsoleDialogs::ask(const std::string& text, const std::string& title, bool defaultYes) {
    // Comes before defaultYes is looked at, so an unattended run gets No even where Enter would
    // mean Yes.
    if (!interactive_) return false;
    if (!title.empty()) out_ << title << '\n';
    out_ << text << ' ' << (defaultYes ? "[Y/n]" : "[y/N]") << ' ' << std::flush;
    std::string answer;
    // End of input is No as well, unlike an empty line.
    if (!std::getline(in_, answer)) return false;
    if (!answer.empty() && answer.back() == '\r') answer.pop_back();
    // Enter alone takes the default button, as it does in the window.
    if (answer.empty()) return defaultYes;
    // Other text, such as "n" or "maybe", is No even when defaultYes is true.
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
// Windows calls this on a thread of its own, so the flag has to be atomic. FALSE hands the event
// to the next handler.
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
        // Set before the call, so an onInterrupt that itself waits does not start it again.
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
// A stream buffer that writes UTF-8 text to a console as UTF-16. A
// character split across two writes waits for its remaining bytes.
class ConsoleBuffer : public std::streambuf {
public:
    explicit ConsoleBuffer(HANDLE console) : console_(console) { setp(buf_, buf_ + sizeof buf_); }
    ~ConsoleBuffer() override { flushBuffer(true); }
    ConsoleBuffer(const ConsoleBuffer&) = delete;
    ConsoleBuffer& operator=(const ConsoleBuffer&) = delete;

protected:
    int_type overflow(int_type c) override {
        flushBuffer(false);
        if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
        *pptr() = traits_type::to_char_type(c);
        pbump(1);
        return c;
    }
    int sync() override {
        flushBuffer(false);
        return 0;
    }

private:
    // Writes every whole character of the buffer; the bytes of a character
    // not yet whole move to its start (all of them at the end).
    void flushBuffer(bool all) {
        const std::size_t n = static_cast<std::size_t>(pptr() - pbase());
        const std::size_t whole = all ? n : wholeUtf8Prefix(std::string_view(buf_, n));
        if (whole > 0) {
            const std::wstring text = win32::wide(std::string_view(buf_, whole));
            DWORD written = 0;
            ::WriteConsoleW(console_, text.data(), static_cast<DWORD>(text.size()), &written,
                            nullptr);
        }
        const std::size_t rest = n - whole;
        for (std::size_t i = 0; i < rest; ++i) buf_[i] = buf_[whole + i];
        setp(buf_, buf_ + sizeof buf_);
        pbump(static_cast<int>(rest));
    }

    HANDLE console_;
    char buf_[1024];
};

bool isConsole(HANDLE h) {
    DWORD mode = 0;
    return h != nullptr && h != INVALID_HANDLE_VALUE && ::GetConsoleMode(h, &mode) != 0;
}

bool hasHandle(DWORD which) {
    HANDLE h = ::GetStdHandle(which);
    return h != nullptr && h != INVALID_HANDLE_VALUE;
}

}  // namespace

void openConsoleOutput() {
    static bool opened = false;
    if (opened) return;
    opened = true;
    // A windowed program has no standard handles unless its starter gave
    // some (a redirection): it writes into the console it was started from.
    if (!hasHandle(STD_OUTPUT_HANDLE) && !hasHandle(STD_ERROR_HANDLE) &&
        ::AttachConsole(ATTACH_PARENT_PROCESS)) {
        FILE* f = nullptr;
        ::freopen_s(&f, "CONOUT$", "w", stdout);
        ::freopen_s(&f, "CONOUT$", "w", stderr);
        if (!hasHandle(STD_INPUT_HANDLE)) ::freopen_s(&f, "CONIN$", "r", stdin);
        std::cout.clear();
        std::cerr.clear();
        std::cin.clear();
    }
    // Left in place until the program ends: the streams use them to the last.
    if (HANDLE h = ::GetStdHandle(STD_OUTPUT_HANDLE); isConsole(h)) {
        std::cout.flush();
        std::cout.rdbuf(new ConsoleBuffer(h));
    }
    if (HANDLE h = ::GetStdHandle(STD_ERROR_HANDLE); isConsole(h)) {
        std::cerr.flush();
        std::cerr.rdbuf(new ConsoleBuffer(h));
        std::cerr.setf(std::ios::unitbuf);
    }
}

// The C runtime's _isatty is true for every character device, the NUL
// device included ("< NUL"), which no one answers: only a console has a
// console mode. The streams' own handles are asked, which a windowed
// program reopens on the console it attached to.
bool stdinIsTerminal() { return isConsole(reinterpret_cast<HANDLE>(::_get_osfhandle(0))); }
bool stdoutIsTerminal() { return isConsole(reinterpret_cast<HANDLE>(::_get_osfhandle(1))); }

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
void openConsoleOutput() {}

bool stdinIsTerminal() { return ::isatty(STDIN_FILENO) == 1; }
bool stdoutIsTerminal() { return ::isatty(STDOUT_FILENO) == 1; }

std::vector<std::string> commandLineArguments(int argc, char** argv) {
    return std::vector<std::string>(argv, argv + argc);
}
#endif

}  // namespace kestrow::platform
