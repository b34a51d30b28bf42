/*
 * Runs a job on a worker thread while the calling thread keeps pumping events and reporting
 * progress. The two meet through JobControl and a mutex-guarded finished flag; gStopAll and
 * gRunning link all jobs to stopAllJobs.
 */
#include "archive/archive_job.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <new>
#include <thread>

namespace kestrow::archive {

namespace {
std::atomic<bool> gStopAll{false};
std::atomic<int> gRunning{0};
}  // namespace

void stopAllJobs(int maxWaitMs) {
    // Nothing lowers this flag again, so a job started later is told to stop too.
    gStopAll.store(true);
    auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(maxWaitMs);
    while (gRunning.load() > 0 && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
}

namespace detail {

bool stopAllRequested() { return gStopAll.load(std::memory_order_relaxed); }

Outcome runJob(platform::EventPump& pump, const RunOptions& opt,
               const std::function<void(JobControl&)>& work, std::string* error) {
    JobControl control(opt.cancel);
    std::mutex mutex;
    std::condition_variable ended;
    bool finished = false;

    gRunning.fetch_add(1);
    auto body = [&] {
        try {
            work(control);
        } catch (const std::bad_alloc&) {
            control.fail("内存不足");
        } catch (...) {
            control.fail("内部错误");
        }
        // Counted down only after work has returned or thrown, so stopAllJobs also waits for its
        // cleanup.
        gRunning.fetch_sub(1);
        std::lock_guard lock(mutex);
        finished = true;
        ended.notify_all();
    };
    std::thread worker;
    try {
        worker = std::thread(body);
    } catch (...) {
        // By the time this returns finished is set, so the loop below ends at its first check.
        body();  // no thread to be had: do the job here
    }

    // Starting values that no real count reaches, so even 0 of 0 is reported once.
    std::uint64_t shownDone = ~0ull, shownTotal = ~0ull;
    auto report = [&] {
        if (!opt.progress) return;
        std::uint64_t done = control.done(), total = control.total();
        if (done == shownDone && total == shownTotal) return;
        shownDone = done;
        shownTotal = total;
        opt.progress(done, total);
    };

    // Small jobs (one param.sfo) end within a few milliseconds: catch those
    // without a full poll period, then wait live.
    {
        std::unique_lock lock(mutex);
        ended.wait_for(lock, std::chrono::milliseconds(5), [&] { return finished; });
    }
    for (;;) {
        {
            // The lock is released before pump.wait, or the worker could not set finished
            // meanwhile.
            std::lock_guard lock(mutex);
            if (finished) break;
        }
        pump.wait(10);
        report();
    }
    if (worker.joinable()) worker.join();
    report();
    if (error) error->clear();
    // Cancelling outranks failure: a job with both returns Cancelled and leaves the error empty.
    if (control.cancelled()) return Outcome::Cancelled;
    if (!control.failed()) return Outcome::Ran;
    if (error) *error = control.failure();
    return Outcome::Failed;
}

}  // namespace detail

}  // namespace kestrow::archive
