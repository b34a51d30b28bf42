// Speed and time left on a clock the test turns: steady on a steady stream
// with uneven steps, never negative, silent before there is anything to say.
#include <gtest/gtest.h>

#include <cmath>

#include "services/throughput.h"

namespace kestrow {
namespace {

constexpr double kMB = 1e6;  // the MB the texts say: 10^6 bytes

TEST(Throughput, TheTimeLeftConvergesOnASteadyStream) {
    Throughput t;
    const std::uint64_t total = static_cast<std::uint64_t>(600 * kMB);
    t.start(total, 100.0);
    EXPECT_EQ(t.text(), "0.0/600.0 MB");
    // 10 MiB/s on average, in steps of 0.1 s that alternate between a
    // small file's burst and a large file's slower read.
    double now = 100.0;
    std::uint64_t done = 0;
    double lastLeft = 1e9;
    int rises = 0;
    for (int step = 1; step <= 300; ++step) {
        now += 0.1;
        done += static_cast<std::uint64_t>((step % 2 ? 1.6 : 0.4) * kMB);
        t.update(done, now);
        if (now - 100.0 < 0.99) {
            EXPECT_FALSE(t.secondsLeft()) << "guessed before the first second";
            continue;
        }
        if (now - 100.0 < 5) continue;
        ASSERT_TRUE(t.rate());
        EXPECT_NEAR(*t.rate() / kMB, 10.0, 0.5) << "at " << now - 100.0 << " s";
        const double left = *t.secondsLeft();
        const double truth = (static_cast<double>(total - done)) / (10 * kMB);
        EXPECT_NEAR(left, truth, 0.06 * truth + 0.5) << "at " << now - 100.0 << " s";
        if (left > lastLeft + 0.05) ++rises;
        lastLeft = left;
    }
    EXPECT_LE(rises, 2) << "the time left jumps about";
    EXPECT_EQ(t.text().rfind("300.0/600.0 MB，", 0), 0u) << t.text();
    EXPECT_NE(t.text().find("MB/s，剩余时间 0:3"), std::string::npos) << t.text();
}

TEST(Throughput, NeverNegativeNorPastTheEnd) {
    Throughput t;
    t.start(1000, 0.0);
    t.update(400, 1.0);
    t.update(5000, 2.0);  // more than announced: held at the total
    EXPECT_EQ(t.done(), 1000u);
    ASSERT_TRUE(t.secondsLeft());
    EXPECT_EQ(*t.secondsLeft(), 0.0);
    t.update(10, 3.0);  // bytes done never go back
    EXPECT_EQ(t.done(), 1000u);

    // A stall: the rate falls towards zero, and with it no time is promised.
    Throughput s;
    s.start(1000, 0.0);
    for (double now = 0.5; now <= 60; now += 0.5)
        s.update(now < 2 ? static_cast<std::uint64_t>(now * 50) : 100, now);
    EXPECT_TRUE(!s.secondsLeft() || *s.secondsLeft() > 1000);
}

TEST(Throughput, ClockTextRoundsUp) {
    const std::pair<double, const char*> cases[] = {{0, "0:00"},         {-3, "0:00"},
                                                    {0.2, "0:01"},       {65, "1:05"},
                                                    {3599.5, "1:00:00"}, {43203, "12:00:03"}};
    for (const auto& [s, text] : cases) EXPECT_EQ(clockText(s), text) << s;
}

}  // namespace
}  // namespace kestrow
