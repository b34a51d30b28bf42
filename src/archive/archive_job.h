#pragma once
// An in-process archive job: it runs on a worker thread while the calling
// thread waits live, polling the event pump every 10 ms as it would poll a
// tool process, and hands the job's progress to the caller's observer.
#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>

#include "archive/archive_tool.h"
#include "platform/event_pump.h"

namespace kestrow::archive {

// Asks every running job to stop and waits, at most maxWaitMs, until all have
// ended and removed what they were writing. For the end of the program.
void stopAllJobs(int maxWaitMs);

}  // namespace kestrow::archive

namespace kestrow::archive::detail {

// True once stopAllJobs was called.
bool stopAllRequested();

// What a job shares with the thread that waits for it.
class JobControl {
public:
    explicit JobControl(const std::atomic<bool>* cancel = nullptr) : cancel_(cancel) {}

    // True once the caller asked the job to stop; the job then ends between
    // two blocks and removes what it was writing.
    bool stopRequested() {
        if ((cancel_ && cancel_->load(std::memory_order_relaxed)) || stopAllRequested())
            cancelled_.store(true, std::memory_order_relaxed);
        return cancelled_.load(std::memory_order_relaxed);
    }
    bool cancelled() const { return cancelled_.load(); }

    // Notes that part of the work could not be done; the first reason is kept
    // and the job ends as Failed. Any thread may call it.
    void fail(const std::string& reason) {
        std::lock_guard lock(failMutex_);
        if (failures_++ == 0) failure_ = reason;
    }
    bool failed() const {
        std::lock_guard lock(failMutex_);
        return failures_ > 0;
    }
    // The first reason, and how many more failures followed it.
    std::string failure() const {
        std::lock_guard lock(failMutex_);
        if (failures_ <= 1) return failure_;
        return failure_ + "（另有 " + std::to_string(failures_ - 1) + " 处失败）";
    }

    void setTotal(std::uint64_t total) { total_.store(total, std::memory_order_relaxed); }
    void setDone(std::uint64_t done) { done_.store(done, std::memory_order_relaxed); }
    void addDone(std::uint64_t n) { done_.fetch_add(n, std::memory_order_relaxed); }
    std::uint64_t done() const { return done_.load(std::memory_order_relaxed); }
    // The figure of bytes done, for readers that count as they go.
    std::atomic<std::uint64_t>& doneCounter() { return done_; }
    std::uint64_t total() const { return total_.load(std::memory_order_relaxed); }

private:
    const std::atomic<bool>* cancel_;
    std::atomic<bool> cancelled_{false};
    std::atomic<std::uint64_t> done_{0};
    std::atomic<std::uint64_t> total_{0};
    mutable std::mutex failMutex_;
    std::string failure_;
    std::size_t failures_ = 0;
};

// Runs work on a worker thread and waits for it with pump.wait(10), calling
// opt.progress on this thread whenever the figures change. Nothing thrown by
// the work leaves this call (it counts as a failure). Ran; Cancelled when the
// job saw opt.cancel; Failed when the job noted a failure, whose reason goes
// to *error ("" otherwise).
Outcome runJob(platform::EventPump& pump, const RunOptions& opt,
               const std::function<void(JobControl&)>& work, std::string* error = nullptr);

}  // namespace kestrow::archive::detail
