#include "check/check_run.h"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>

#include "archive/packages.h"
#include "platform/event_pump.h"

namespace kestrow::check {

std::string summaryLine(const CheckSummary& s) {
    return std::to_string(s.checked) + " 个包检查完成，" + std::to_string(s.withProblems) +
           " 个有问题";
}

std::vector<std::string> packagesOf(const std::string& source, bool archives) {
    return archive::batchPackages(source, archives);
}

CheckSummary CheckRun::run(const std::vector<std::string>& packages, CheckView& view,
                           unsigned threads) {
    CheckSummary summary;
    if (running_) return summary;
    running_ = true;
    stop_ = false;
    view.setProgress(0);

    // Two packages are checked at a time: a RAR or 7z is read by one thread,
    // and between two ZIPs the cores stay busy while one reader waits for
    // the disk. Verdicts are handed over in the order of the packages.
    std::mutex mutex;
    std::condition_variable ended;
    std::vector<std::optional<Verdict>> results(packages.size());
    std::atomic<std::size_t> next{0};
    unsigned working = 0;
    auto work = [&] {
        for (;;) {
            const std::size_t i = next.fetch_add(1);
            if (i >= packages.size() || stop_) break;
            Verdict v;
            try {
                v = checkPackage(packages[i], &stop_, threads);
            } catch (const std::bad_alloc&) {
                v.path = packages[i];
                v.problems = {"内存不足"};
            }
            std::lock_guard lock(mutex);
            results[i] = std::move(v);
        }
        std::lock_guard lock(mutex);
        --working;
        ended.notify_all();
    };
    const unsigned wanted = packages.size() > 1 ? 2 : 1;
    std::vector<std::thread> pool;
    for (unsigned i = 0; i < wanted; ++i) {
        {
            std::lock_guard lock(mutex);
            ++working;
        }
        try {
            pool.emplace_back(work);
        } catch (...) {
            std::lock_guard lock(mutex);
            --working;
        }
    }
    if (pool.empty()) {
        working = 1;
        work();
    }

    std::size_t delivered = 0;  // packages handed to the view, in order
    std::size_t shown = static_cast<std::size_t>(-1);
    auto hand = [&](Verdict& v) {
        if (v.stopped) {
            summary.stopped = true;
            return;
        }
        ++summary.checked;
        if (!v.sound()) ++summary.withProblems;
        view.addVerdict(v);
    };
    auto deliver = [&](bool all) {
        std::vector<Verdict> ready;
        {
            std::lock_guard lock(mutex);
            for (; delivered < packages.size(); ++delivered) {
                if (!results[delivered]) {
                    if (!all) break;
                    continue;  // never started: the run was stopped
                }
                ready.push_back(std::move(*results[delivered]));
            }
        }
        for (auto& v : ready) hand(v);
        if (packages.empty()) return;
        if (delivered != shown && delivered < packages.size() && !stop_) {
            shown = delivered;
            view.setStatus(packages[delivered]);
        }
        view.setProgress(static_cast<double>(summary.checked) / packages.size());
    };
    for (;;) {
        {
            std::unique_lock lock(mutex);
            if (ended.wait_for(lock, std::chrono::milliseconds(2), [&] { return working == 0; }))
                break;
        }
        deliver(false);
        pump_.wait(10);
    }
    for (auto& t : pool) t.join();
    deliver(true);
    // A stop that came after the last package stopped nothing.
    if (stop_ && static_cast<std::size_t>(summary.checked) < packages.size())
        summary.stopped = true;
    view.setStatus("");
    if (!summary.stopped) view.setProgress(1.0);
    running_ = false;
    return summary;
}

}  // namespace kestrow::check
