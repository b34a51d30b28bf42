#include "platform/posix_process.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>

extern char** environ;

namespace kestrow::platform {

bool isExecutableFile(const std::string& path) {
    struct stat st {};
    return !path.empty() && ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
           ::access(path.c_str(), X_OK) == 0;
}

std::string replaceProcess(const std::string& path, const std::vector<std::string>& argv) {
    std::vector<char*> args;
    args.reserve(argv.size() + 1);
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    ::execv(path.c_str(), args.data());
    return std::strerror(errno);
}

std::string PosixProcessLauncher::resolveProgram(const std::string& program) {
    if (program.empty()) return {};
    if (program.find('/') != std::string::npos)
        return isExecutableFile(program) ? program : std::string();
    const char* pathVar = std::getenv("PATH");
    std::string dirs = pathVar ? pathVar : "/usr/local/bin:/usr/bin:/bin";
    std::size_t start = 0;
    // The <= lets an empty last entry count, which PATH defines as the current folder: for "/a:"
    // the second round has start 3, equal to the size, and tries ".".
    while (start <= dirs.size()) {
        std::size_t end = dirs.find(':', start);
        if (end == std::string::npos) end = dirs.size();
        std::string dir = dirs.substr(start, end - start);
        if (dir.empty()) dir = ".";
        std::string candidate = dir + "/" + program;
        if (isExecutableFile(candidate)) return candidate;
        start = end + 1;
    }
    return {};
}

ProcessId PosixProcessLauncher::start(const std::vector<std::string>& argv, WindowStyle) {
    if (argv.empty()) return 0;
    // posix_spawn may "succeed" for a file that then fails to run (the child
    // exits with 127), so the program is checked first.
    std::string program = resolveProgram(argv[0]);
    if (program.empty()) return 0;

    std::vector<char*> args;
    args.reserve(argv.size() + 1);
    // The pointers reach into the strings of argv, which must stay unchanged until posix_spawn
    // returns. The child still sees argv[0] as the caller wrote it, not the resolved path.
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attr;
    if (posix_spawn_file_actions_init(&actions) != 0) return 0;
    if (posix_spawnattr_init(&attr) != 0) {
        posix_spawn_file_actions_destroy(&actions);
        return 0;
    }
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    // The actions run in the order they were added, so descriptor 1 is already /dev/null when 2
    // becomes its copy.
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    // The child starts with no blocked signals and default handlers, whatever
    // the GUI toolkit set up in this process.
    sigset_t none, all;
    sigemptyset(&none);
    sigfillset(&all);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setsigdefault(&attr, &all);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

    pid_t pid = 0;
    int rc = posix_spawn(&pid, program.c_str(), &actions, &attr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    if (rc != 0 || pid <= 0) return 0;

    std::lock_guard lock(mutex_);
    children_.insert(pid);
    return pid;
}

bool PosixProcessLauncher::isRunning(ProcessId pid) {
    std::lock_guard lock(mutex_);
    if (!children_.count(pid)) return false;
    int status = 0;
    pid_t r;
    do {
        r = ::waitpid(static_cast<pid_t>(pid), &status, WNOHANG);
    } while (r < 0 && errno == EINTR);
    if (r == 0) return true;
    children_.erase(pid);  // ended and reaped, or no longer our child
    // Only a child reaped by this call leaves a result: its exit status, or -1 when a signal ended
    // it.
    if (r == static_cast<pid_t>(pid))
        exitCodes_[pid] = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return false;
}

int PosixProcessLauncher::exitCode(ProcessId pid) {
    std::lock_guard lock(mutex_);
    auto it = exitCodes_.find(pid);
    if (it == exitCodes_.end()) return -1;
    int code = it->second;
    exitCodes_.erase(it);
    return code;
}

void PosixProcessLauncher::terminate(ProcessId pid, bool hard) {
    std::lock_guard lock(mutex_);
    if (!children_.count(pid)) return;  // never signal an id that may have been reused
    ::kill(static_cast<pid_t>(pid), hard ? SIGKILL : SIGTERM);
}

void PosixProcessLauncher::terminateAll() {
    std::lock_guard lock(mutex_);
    for (ProcessId pid : children_) {
        ::kill(static_cast<pid_t>(pid), SIGKILL);
        int status = 0;
        // The wait blocks with the mutex held, but SIGKILL cannot be caught or ignored. No result
        // is stored for these children.
        while (::waitpid(static_cast<pid_t>(pid), &status, 0) < 0 && errno == EINTR) {
        }
    }
    children_.clear();
}

}  // namespace kestrow::platform
