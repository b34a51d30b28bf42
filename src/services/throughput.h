#pragma once
// How fast a long job goes and how long it has left, from the bytes done as
// they grow: "120.5/980.0 MB，35.2 MB/s，剩余时间 0:25". The speed is smoothed
// over the last seconds so that the time left stays steady while a job
// passes between small and large files; it is never negative, and is not
// guessed before the job has run for a second. MB are 10^6 bytes here as in
// every figure the program shows (sizeText).
#include <cstdint>
#include <optional>
#include <string>

namespace kestrow {

class Throughput {
public:
    // A job of total bytes starting at now (seconds on any steady clock).
    void start(std::uint64_t total, double now);
    // The bytes done so far, at now.
    void update(std::uint64_t done, double now);

    std::uint64_t done() const { return done_; }
    std::uint64_t total() const { return total_; }
    // Bytes per second, smoothed; nullopt before the first second.
    std::optional<double> rate() const;
    // Seconds left; nullopt while the rate is unknown or zero.
    std::optional<double> secondsLeft() const;
    // The line a status or progress line shows.
    std::string text() const;
    // Its first part alone, the bytes done of the total: "120.5/980.0 MB".
    std::string amountText() const;

private:
    std::uint64_t total_ = 0, done_ = 0;
    double started_ = 0;
    double sampleTime_ = 0;  // the last sample the rate took
    std::uint64_t sampleDone_ = 0;
    std::optional<double> rate_;
};

// A size as the program shows it: "850 KB" below 1 MB, then "12.3 MB",
// then "3.5 GB" (KB, MB, GB of 10^3, 10^6, 10^9 bytes).
std::string sizeText(std::uint64_t bytes);

// "1:05", "12:00:03": seconds as the time left shows them (rounded up).
std::string clockText(double seconds);

}  // namespace kestrow
