// Work run on a thread while the caller waits live (platform::runWaitingLive).
#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <thread>

#include "fixtures/fake_platform.h"
#include "platform/event_pump.h"

namespace kestrow {
namespace {

// The caller keeps handling its events (the pump's waits, the meanwhile
// calls) while the work runs elsewhere, and hears of an exception the work
// threw only once that thread is over.
TEST(RunWaitingLive, WaitsLiveAndPassesTheWorksExceptionOn) {
    test::FakePump pump;
    pump.maxSleepMs = 1;
    std::atomic<bool> release{false};
    int meanwhile = 0;
    pump.onWait = [&](int ms) {
        EXPECT_EQ(ms, 20);
        if (pump.waits == 3) release = true;
    };
    const auto caller = std::this_thread::get_id();
    std::thread::id ranOn;
    platform::runWaitingLive(
        &pump, 20,
        [&] {
            ranOn = std::this_thread::get_id();
            while (!release) std::this_thread::yield();
        },
        [&] { ++meanwhile; });
    EXPECT_NE(ranOn, caller);
    EXPECT_GE(pump.waits, 3);
    EXPECT_EQ(meanwhile, pump.waits);

    std::atomic<bool> ended{false};
    EXPECT_THROW(platform::runWaitingLive(nullptr, 1,
                                          [&] {
                                              ended = true;
                                              throw std::runtime_error("failed");
                                          }),
                 std::runtime_error);
    EXPECT_TRUE(ended);
}

}  // namespace
}  // namespace kestrow
