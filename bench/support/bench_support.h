#pragma once
// What the whole-program benchmarks share: game-like data from a fixed seed,
// running a reference tool quietly, and timing.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace kestrow::bench {

// splitmix64: a fast, fixed sequence from its seed.
struct Rng {
    std::uint64_t s;
    std::uint64_t next() {
        s += 0x9E3779B97F4A7C15ull;
        std::uint64_t z = s;
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }
    double unit() { return static_cast<double>(next() >> 11) / 9007199254740992.0; }
};

// Fill buf (its size stays) with content of one kind:
// already compressed or encrypted content (textures, audio, movies),
void fillRandom(std::string& buf, Rng& rng);
// scripts and tables: words, numbers and markup,
void fillText(std::string& buf, Rng& rng);
// model and level data: records of slowly changing numbers.
void fillStructured(std::string& buf, Rng& rng);

// Runs argv[0] (a path) in cwd (this process's when empty) with its input
// and output on /dev/null and waits for it. The exit code, or -1 when it
// could not start or did not exit.
int runQuiet(const std::vector<std::string>& argv, const std::string& cwd = "");
// True when the tool ran and exited with 0.
inline bool run(const std::vector<std::string>& argv, const std::string& cwd = "") {
    return runQuiet(argv, cwd) == 0;
}

// One whole process as a user runs it: its exit code (-1 when it could not
// start or did not exit), wall-clock seconds, user and system CPU seconds
// (all its threads and the processes it waited for) and peak resident
// memory in MiB.
struct ProcessRun {
    int exitCode = -1;
    double wall = 0, user = 0, system = 0, peakMiB = 0;
    double cpu() const { return user + system; }
};
// Runs argv as runQuiet does, measured.
ProcessRun runMeasured(const std::vector<std::string>& argv, const std::string& cwd = "");

// Wall-clock seconds that f takes.
double seconds(const std::function<void()>& f);
// CPU seconds of this process (RUSAGE_SELF, all its threads) or of its
// waited-for children (RUSAGE_CHILDREN).
double cpuSeconds(int who);
// The middle of the values (the upper one of an even count); v is not empty.
double median(std::vector<double> v);

}  // namespace kestrow::bench
