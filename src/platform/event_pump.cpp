/*
 * Polls a completion flag between waits, so the calling thread stays live while a worker thread
 * runs the blocking job.
 */
#include "platform/event_pump.h"

#include <atomic>
#include <chrono>
#include <exception>
#include <thread>

namespace kestrow::platform {

void runWaitingLive(EventPump* pump, int ms, const std::function<void()>& work,
                    const std::function<void()>& meanwhile) {
    std::atomic<bool> done{false};
    std::exception_ptr failure;
    std::thread worker([&] {
        try {
            work();
        } catch (...) {
            // Kept for the caller, since an exception leaving a thread's function ends the
            // program.
            failure = std::current_exception();
        }
        // Set after a throw too, or the loop below would never end.
        done = true;
    });
    while (!done) {
        if (pump)
            pump->wait(ms);
        else
            std::this_thread::sleep_for(std::chrono::milliseconds(ms));
        if (meanwhile) meanwhile();
    }
    worker.join();
    if (failure) std::rethrow_exception(failure);
}

}  // namespace kestrow::platform
