/*
 * Fills caller-sized buffers with noise, markup-like text or fixed-size records, and times work
 * done by a child process or by a callable in this process. The fill functions take their
 * variation from the caller's Rng and advance it, so the order of calls decides the bytes. The
 * process functions share one path: spawn with silenced streams, wait, then turn the child's
 * resource usage into a ProcessRun.
 */
#include "support/bench_support.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>

extern char** environ;

namespace kestrow::bench {

void fillRandom(std::string& buf, Rng& rng) {
    for (std::size_t i = 0; i < buf.size(); i += 8) {
        std::uint64_t v = rng.next();
        // The last step copies only what is left: 13 bytes take 8, then 5.
        std::memcpy(&buf[i], &v, std::min<std::size_t>(8, buf.size() - i));
    }
}

void fillText(std::string& buf, Rng& rng) {
    static const char* words[] = {"player", "enemy",  "stage",  "item",    "score", "music",
                                  "sprite", "health", "attack", "defense", "speed", "level",
                                  "boss",   "door",   "key",    "map",     "event", "flag",
                                  "dialog", "shop",   "weapon", "armor",   "magic", "quest",
                                  "save",   "load",   "title",  "menu"};
    std::string out;
    out.reserve(buf.size() + 256);
    while (out.size() < buf.size()) {
        out += "<entry id=\"";
        out += std::to_string(rng.next() % 100000);
        out += "\" type=\"";
        // The modulus must equal the number of entries in words, or the index runs past the array.
        out += words[rng.next() % 28];
        out += "\">";
        int n = 3 + static_cast<int>(rng.next() % 9);
        for (int i = 0; i < n; ++i) {
            out += words[rng.next() % 28];
            out += (rng.next() % 4 == 0) ? "=" + std::to_string(rng.next() % 1000) + " " : " ";
        }
        out += "</entry>\r\n";
    }
    // The text overshoots the buffer and is cut to size here, so the last entry may end in
    // mid-tag.
    std::memcpy(buf.data(), out.data(), buf.size());
}

void fillStructured(std::string& buf, Rng& rng) {
    float x = 0, y = 0, z = 0;
    std::uint32_t id = 0;
    // Only whole 32-byte records are written: of 100 bytes, 96 are filled and the last 4 keep
    // their old content.
    for (std::size_t i = 0; i + 32 <= buf.size(); i += 32) {
        x += static_cast<float>(rng.unit() - 0.5);
        y += static_cast<float>(rng.unit() - 0.5);
        z += 0.25f;
        std::uint32_t flags =
            (rng.next() % 8 == 0) ? static_cast<std::uint32_t>(rng.next()) : 0x10u;
        std::uint16_t uv[2] = {static_cast<std::uint16_t>(rng.next() % 1024),
                               static_cast<std::uint16_t>(i / 32 % 1024)};
        ++id;
        char* p = &buf[i];
        std::memcpy(p, &x, 4);
        std::memcpy(p + 4, &y, 4);
        std::memcpy(p + 8, &z, 4);
        std::memcpy(p + 12, &id, 4);
        std::memcpy(p + 16, &flags, 4);
        std::memcpy(p + 20, uv, 4);
        std::memset(p + 24, 0, 8);
    }
}

// argv must not be empty, and argv[0] must be a path, since posix_spawn does not search PATH. If
// spawning or waiting fails, the result keeps its defaults.
ProcessRun runMeasured(const std::vector<std::string>& argv, const std::string& cwd) {
    ProcessRun result;
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
    // Must follow the opening of descriptor 1, so that stderr joins it on /dev/null.
    posix_spawn_file_actions_adddup2(&fa, 1, 2);
    if (!cwd.empty()) posix_spawn_file_actions_addchdir_np(&fa, cwd.c_str());
    const auto t0 = std::chrono::steady_clock::now();
    pid_t pid;
    const int rc = posix_spawn(&pid, argv[0].c_str(), &fa, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    if (rc != 0) return result;
    int status = 0;
    struct rusage u {};
    // wait4 reaps this child and returns its own usage, not a sum over all earlier children.
    if (wait4(pid, &status, 0, &u) != pid) return result;
    result.wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    auto s = [](const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; };
    result.user = s(u.ru_utime);
    result.system = s(u.ru_stime);
    result.peakMiB = static_cast<double>(u.ru_maxrss) / 1024.0;  // KiB on Linux
    // A child ended by a signal has no exit status and gives -1.
    result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}

int runQuiet(const std::vector<std::string>& argv, const std::string& cwd) {
    return runMeasured(argv, cwd).exitCode;
}

double seconds(const std::function<void()>& f) {
    auto t0 = std::chrono::steady_clock::now();
    f();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// The total is cumulative, so an interval needs the difference of two calls.
double cpuSeconds(int who) {
    struct rusage u {};
    getrusage(who, &u);
    auto s = [](const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; };
    return s(u.ru_utime) + s(u.ru_stime);
}

// Sorts its own copy. An even count gives the upper middle value, so 1, 2, 3, 4 yields 3; v must
// not be empty.
double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

}  // namespace kestrow::bench
