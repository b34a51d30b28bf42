#include "check/check_run.h"

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

#include "convert/space_check.h"
#include "platform/event_pump.h"

namespace kestrow::check {

std::string summaryLine(const CheckSummary& s) {
    return std::to_string(s.checked) + " 个包检查完成，" + std::to_string(s.withProblems) +
           " 个有问题";
}

std::vector<std::string> packagesOf(const std::string& source, bool archives) {
    return convert::batchPackages(source, archives);
}

CheckSummary CheckRun::run(const std::vector<std::string>& packages, CheckView& view,
                           unsigned threads) {
    CheckSummary summary;
    if (running_) return summary;
    running_ = true;
    stop_ = false;
    view.setProgress(0);

    std::mutex mutex;
    std::deque<Verdict> ready;
    std::size_t current = 0;  // the package being checked
    bool finished = false;
    std::condition_variable ended;
    auto work = [&] {
        for (std::size_t i = 0; i < packages.size() && !stop_; ++i) {
            {
                std::lock_guard lock(mutex);
                current = i;
            }
            Verdict v;
            try {
                v = checkPackage(packages[i], &stop_, threads);
            } catch (const std::bad_alloc&) {
                v.path = packages[i];
                v.problems.push_back("内存不足");
            }
            std::lock_guard lock(mutex);
            ready.push_back(std::move(v));
        }
        std::lock_guard lock(mutex);
        finished = true;
        ended.notify_all();
    };
    std::thread worker;
    try {
        worker = std::thread(work);
    } catch (...) {
        work();
    }

    std::size_t shown = static_cast<std::size_t>(-1);
    auto deliver = [&] {
        std::deque<Verdict> batch;
        std::size_t now;
        {
            std::lock_guard lock(mutex);
            batch.swap(ready);
            now = current;
        }
        for (auto& v : batch) {
            if (v.stopped) {
                summary.stopped = true;
                continue;
            }
            ++summary.checked;
            if (!v.sound()) ++summary.withProblems;
            view.addVerdict(v);
        }
        if (!packages.empty()) {
            if (now != shown && now < packages.size() && !stop_) {
                shown = now;
                view.setStatus(packages[now]);
            }
            view.setProgress(static_cast<double>(summary.checked) / packages.size());
        }
    };
    for (;;) {
        {
            std::unique_lock lock(mutex);
            if (ended.wait_for(lock, std::chrono::milliseconds(2), [&] { return finished; })) break;
        }
        deliver();
        pump_.wait(10);
    }
    if (worker.joinable()) worker.join();
    deliver();
    // A stop that came after the last package stopped nothing.
    if (stop_ && static_cast<std::size_t>(summary.checked) < packages.size()) summary.stopped = true;
    view.setStatus("");
    if (!summary.stopped) view.setProgress(1.0);
    running_ = false;
    return summary;
}

}  // namespace kestrow::check
