#include "platform/win32_process.h"

#include <windows.h>

#include <cstdlib>

#include "platform/win32_text.h"

namespace kestrow::platform {

namespace {

using win32::narrow;
using win32::wide;
using win32::widePath;

bool isRegularPath(const std::wstring& path) {
    const DWORD a = ::GetFileAttributesW(path.c_str());
    return a != INVALID_FILE_ATTRIBUTES && !(a & FILE_ATTRIBUTE_DIRECTORY);
}

// Returning TRUE keeps the enumeration going, so a process with several top-level windows gets
// WM_CLOSE on each. The message is posted, not sent, so a hung window cannot block the caller.
BOOL CALLBACK closeWindowOf(HWND window, LPARAM pid) {
    DWORD owner = 0;
    ::GetWindowThreadProcessId(window, &owner);
    if (owner == static_cast<DWORD>(pid)) ::PostMessageW(window, WM_CLOSE, 0, 0);
    return TRUE;
}

}  // namespace

bool isExecutableFile(const std::string& path) {
    // widePath turns an empty path into ".", so the empty case is settled before the conversion.
    return !path.empty() && isRegularPath(widePath(path));
}

std::string Win32ProcessLauncher::resolveProgram(const std::string& program) {
    if (program.empty()) return {};
    // A separator or drive colon makes it a path: it must name an existing file as it stands, with
    // no search and no extension added.
    if (program.find_first_of("/\\:") != std::string::npos)
        return isExecutableFile(program) ? program : std::string();
    wchar_t found[MAX_PATH];
    const std::wstring name = wide(program);
    const DWORD n = ::SearchPathW(nullptr, name.c_str(), L".exe", MAX_PATH, found, nullptr);
    // SearchPathW returns the length it wrote, or the size it needs when the buffer is too small;
    // in that second case found holds no usable path.
    if (n == 0 || n >= MAX_PATH || !isRegularPath(found)) return {};
    return narrow(found);
}

std::string Win32ProcessLauncher::joinCommandLine(const std::vector<std::string>& argv) {
    std::string line;
    for (const auto& arg : argv) {
        if (!line.empty()) line += ' ';
        // An empty argument needs quotes too, or it would vanish between two spaces.
        if (!arg.empty() && arg.find_first_of(" \t\n\v\"") == std::string::npos) {
            line += arg;
            continue;
        }
        // Backslashes double only before a quote; every quote is escaped.
        line += '"';
        std::size_t backslashes = 0;
        for (char c : arg) {
            if (c == '\\') {
                ++backslashes;
                continue;
            }
            // One backslash before a quote becomes three: two stand for the backslash, the third
            // escapes the quote.
            if (c == '"') backslashes = backslashes * 2 + 1;
            line.append(backslashes, '\\');
            backslashes = 0;
            line += c;
        }
        line.append(backslashes * 2, '\\');
        line += '"';
    }
    return line;
}

Win32ProcessLauncher::~Win32ProcessLauncher() {
    // Closing a handle does not end its process; children still running outlive the launcher.
    for (auto& [pid, handle] : children_) ::CloseHandle(static_cast<HANDLE>(handle));
}

ProcessId Win32ProcessLauncher::start(const std::vector<std::string>& argv, WindowStyle style) {
    if (argv.empty()) return 0;
    const std::string program = resolveProgram(argv[0]);
    if (program.empty()) return 0;
    return launch(program, joinCommandLine(argv), style);
}

// argv serves only to find the program here; its other elements are not used.
ProcessId Win32ProcessLauncher::startLine(const std::string& commandLine,
                                          const std::vector<std::string>& argv, WindowStyle style) {
    if (argv.empty()) return 0;
    const std::string program = resolveProgram(argv[0]);
    if (program.empty()) return 0;
    return launch(program, commandLine, style);
}

ProcessId Win32ProcessLauncher::launch(const std::string& program, const std::string& commandLine,
                                       WindowStyle style) {
    SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    HANDLE nul =
        ::CreateFileW(L"NUL", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                      &inherit, OPEN_EXISTING, 0, nullptr);
    STARTUPINFOW si{};
    si.cb = sizeof si;
    si.dwFlags = STARTF_USESHOWWINDOW;
    si.wShowWindow = style == WindowStyle::Hidden ? SW_HIDE : SW_SHOWNORMAL;
    // Without NUL the child still starts, but with no redirected streams and no handle
    // inheritance.
    if (nul != INVALID_HANDLE_VALUE) {
        si.dwFlags |= STARTF_USESTDHANDLES;
        si.hStdInput = si.hStdOutput = si.hStdError = nul;
    }
    PROCESS_INFORMATION pi{};
    const std::wstring app = widePath(program);
    // CreateProcessW may write into the command line buffer, so it gets a mutable string of its
    // own.
    std::wstring line = wide(commandLine);
    const DWORD flags = CREATE_UNICODE_ENVIRONMENT |
                        (style == WindowStyle::Hidden ? CREATE_NO_WINDOW : CREATE_NEW_CONSOLE);
    const BOOL ok =
        ::CreateProcessW(app.c_str(), line.data(), nullptr, nullptr, nul != INVALID_HANDLE_VALUE,
                         flags, nullptr, nullptr, &si, &pi);
    // The child holds its own inherited copy by now, and after a failed start the handle must go
    // as well.
    if (nul != INVALID_HANDLE_VALUE) ::CloseHandle(nul);
    if (!ok) return 0;
    ::CloseHandle(pi.hThread);
    std::lock_guard lock(mutex_);
    children_[pi.dwProcessId] = pi.hProcess;
    return pi.dwProcessId;
}

bool Win32ProcessLauncher::isRunning(ProcessId pid) {
    std::lock_guard lock(mutex_);
    auto it = children_.find(pid);
    if (it == children_.end()) return false;
    HANDLE h = static_cast<HANDLE>(it->second);
    // A zero timeout only polls. Waiting on the handle, unlike comparing the exit code with
    // STILL_ACTIVE (259), is not fooled by a program that returns 259.
    if (::WaitForSingleObject(h, 0) == WAIT_TIMEOUT) return true;
    DWORD code = 0;
    // The code is stored as a signed int, so a crash with 0xC0000005 reads as -1073741819.
    exitCodes_[pid] = ::GetExitCodeProcess(h, &code) ? static_cast<int>(code) : -1;
    ::CloseHandle(h);
    children_.erase(it);
    return false;
}

// Each code can be fetched once, since reading erases it. -1 also answers for an id that is
// unknown or not yet seen to end.
int Win32ProcessLauncher::exitCode(ProcessId pid) {
    std::lock_guard lock(mutex_);
    auto it = exitCodes_.find(pid);
    if (it == exitCodes_.end()) return -1;
    const int code = it->second;
    exitCodes_.erase(it);
    return code;
}

// The child stays in children_ either way, so a later isRunning still collects its exit code,
// which is 1 after a hard end.
void Win32ProcessLauncher::terminate(ProcessId pid, bool hard) {
    std::lock_guard lock(mutex_);
    auto it = children_.find(pid);
    if (it == children_.end()) return;
    if (hard)
        ::TerminateProcess(static_cast<HANDLE>(it->second), 1);
    else
        ::EnumWindows(closeWindowOf, static_cast<LPARAM>(pid));
}

// Waits up to five seconds for each child with mutex_ held, so other calls block meanwhile. No
// exit codes are recorded for the children ended here.
void Win32ProcessLauncher::terminateAll() {
    std::lock_guard lock(mutex_);
    for (auto& [pid, handle] : children_) {
        ::TerminateProcess(static_cast<HANDLE>(handle), 1);
        ::WaitForSingleObject(static_cast<HANDLE>(handle), 5000);
        ::CloseHandle(static_cast<HANDLE>(handle));
    }
    children_.clear();
}

int runAndWaitWithThisProcess(const std::string& program, const std::vector<std::string>& argv) {
    std::vector<std::string> line{program};
    if (!argv.empty()) line.insert(line.end(), argv.begin() + 1, argv.end());
    std::wstring text = wide(Win32ProcessLauncher::joinCommandLine(line));
    // A job that ends its processes when its last handle, this process's,
    // is closed.
    HANDLE job = ::CreateJobObjectW(nullptr, nullptr);
    if (job) {
        JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
        limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
        ::SetInformationJobObject(job, JobObjectExtendedLimitInformation, &limits, sizeof limits);
    }
    STARTUPINFOW si{};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi{};
    const std::wstring app = widePath(program);
    if (!::CreateProcessW(app.c_str(), text.data(), nullptr, nullptr, FALSE,
                          CREATE_UNICODE_ENVIRONMENT | CREATE_SUSPENDED, nullptr, nullptr, &si,
                          &pi)) {
        if (job) ::CloseHandle(job);
        return -1;
    }
    if (job) ::AssignProcessToJobObject(job, pi.hProcess);
    ::ResumeThread(pi.hThread);
    ::CloseHandle(pi.hThread);
    ::WaitForSingleObject(pi.hProcess, INFINITE);
    DWORD code = 0;
    const int result = ::GetExitCodeProcess(pi.hProcess, &code) ? static_cast<int>(code) : -1;
    ::CloseHandle(pi.hProcess);
    if (job) ::CloseHandle(job);
    return result;
}

std::uintptr_t Win32ToolWindows::find(const std::string* className, const std::string* title) {
    const std::wstring c = className ? wide(*className) : std::wstring();
    const std::wstring t = title ? wide(*title) : std::wstring();
    // A null pointer reaches FindWindowW as null, which matches any class or title.
    HWND w = ::FindWindowW(className ? c.c_str() : nullptr, title ? t.c_str() : nullptr);
    return reinterpret_cast<std::uintptr_t>(w);
}

void Win32ToolWindows::hide(std::uintptr_t handle) {
    ::ShowWindow(reinterpret_cast<HWND>(handle), SW_HIDE);
}

}  // namespace kestrow::platform
