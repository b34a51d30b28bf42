/*
 * Turns a growing byte count and the caller's clock readings into a smoothed speed, a time left
 * and a progress line. start opens a job and update feeds it; rate, secondsLeft and text work from
 * the state update left behind. Two free helpers format sizes and durations.
 */
#include "services/throughput.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace kestrow {

namespace {

// Samples are taken at most this often; each moves the smoothed rate by
// kWeight of the way towards the rate of its interval.
constexpr double kSampleSeconds = 0.5;
constexpr double kWeight = 0.3;
constexpr double kMB = 1e6;  // MB of 10^6 bytes, as every figure of the program

std::string megabytes(std::uint64_t bytes) {
    char text[32];
    std::snprintf(text, sizeof text, "%.1f", static_cast<double>(bytes) / kMB);
    return text;
}

}  // namespace

// Resets the object first because update never lets done_ fall, so a previous job's count would
// otherwise carry over.
void Throughput::start(std::uint64_t total, double now) {
    *this = Throughput();
    total_ = total;
    started_ = sampleTime_ = now;
}

void Throughput::update(std::uint64_t done, double now) {
    // Capped at the total and never lowered, which keeps the unsigned subtraction below from
    // wrapping; a total of 0 means no cap.
    done_ = std::max(done_, std::min(done, total_ ? total_ : done));
    const double interval = now - sampleTime_;
    if (interval < kSampleSeconds) return;
    const double recent = static_cast<double>(done_ - sampleDone_) / interval;
    sampleTime_ = now;
    sampleDone_ = done_;
    if (now - started_ < 1.0 && !rate_) {
        // The first second's rate, kept as the start of the average.
        rate_ = recent;
        return;
    }
    // From 10 MB/s, a recent 20 MB/s gives 10 + 0.3 * 10 = 13 MB/s.
    rate_ = rate_ ? *rate_ + kWeight * (recent - *rate_) : recent;
}

std::optional<double> Throughput::rate() const {
    // Tests the last sample's time, not the present, so calls between samples give the same
    // answer.
    if (!rate_ || sampleTime_ - started_ < 1.0) return std::nullopt;
    return rate_;
}

std::optional<double> Throughput::secondsLeft() const {
    const auto r = rate();
    if (!r || *r <= 0) return std::nullopt;
    return static_cast<double>(total_ > done_ ? total_ - done_ : 0) / *r;
}

std::string Throughput::amountText() const {
    return megabytes(done_) + "/" + megabytes(total_) + " MB";
}

std::string Throughput::text() const {
    std::string line = amountText();
    if (const auto r = rate()) {
        char speed[32];
        std::snprintf(speed, sizeof speed, "%.1f", *r / kMB);
        line += std::string("，") + speed + " MB/s";
    }
    if (const auto left = secondsLeft()) line += "，剩余时间 " + clockText(*left);
    return line;
}

std::string sizeText(std::uint64_t bytes) {
    // Rounds up to whole KB: 1 byte gives 1 KB, 0 gives 0 KB.
    if (bytes < std::uint64_t{1000} * 1000) return std::to_string((bytes + 999) / 1000) + " KB";
    char text[32];
    if (bytes < std::uint64_t{1000} * 1000 * 1000)
        std::snprintf(text, sizeof text, "%.1f MB", static_cast<double>(bytes) / 1e6);
    else
        std::snprintf(text, sizeof text, "%.1f GB", static_cast<double>(bytes) / 1e9);
    return text;
}

std::string clockText(double seconds) {
    // Rounded before the format is chosen, so 3599.5 becomes 3600 and shows as 1:00:00; negative
    // input counts as 0.
    const auto s = static_cast<long long>(std::ceil(std::max(0.0, seconds)));
    char text[32];
    if (s >= 3600)
        std::snprintf(text, sizeof text, "%lld:%02lld:%02lld", s / 3600, s / 60 % 60, s % 60);
    else
        std::snprintf(text, sizeof text, "%lld:%02lld", s / 60, s % 60);
    return text;
}

}  // namespace kestrow
