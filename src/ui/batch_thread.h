#pragma once
// A window's batch on a thread of its own, so that nothing the windows show
// (a folder picker, a message box, another tool's batch) can hold it up.
// What the batch asks of its window reaches the window's thread: status
// texts and progress are posted and the batch goes on at once; readings of
// the controls and questions wait there for their answer, and only this
// batch waits with them.
#include <QObject>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <type_traits>

#include "platform/platform.h"

namespace kestrow::ui {

class BatchThread : public QObject {
public:
    // shared: the window's services; the batch gets them as platform() has
    // them. parent: the window, whose thread answers the batch.
    BatchThread(const platform::Platform& shared, QObject* parent);
    ~BatchThread() override;
    BatchThread(const BatchThread&) = delete;
    BatchThread& operator=(const BatchThread&) = delete;

    // The services as the batch's thread uses them: the dialogs ask on the
    // window's thread; the live wait is a plain sleep there (a scripted
    // pump of the tests is run on the window's thread, as the dialogs are).
    platform::Platform& platform() { return platform_; }

    // Runs work on the batch's thread, then done on the window's thread.
    // Refused (false) while a batch runs.
    bool start(std::function<void()> work, std::function<void()> done = {});
    // True from start until done has run (window's thread).
    bool running() const { return running_; }
    // The window goes: stop (which asks the batch to end) runs, and the
    // window's thread serves the batch until it has ended; questions asked
    // meanwhile are not shown and take their cautious answer, done does not
    // run.
    void finish(const std::function<void()>& stop);
    bool closing() const { return closing_; }
    bool onWindowThread() const;

    // From the batch's thread: f runs on the window's thread and its result
    // comes back. On the window's thread f runs at once.
    template <class F>
    auto call(F f) -> std::invoke_result_t<F&> {
        using Result = std::invoke_result_t<F&>;
        if (onWindowThread()) return f();
        auto task = std::make_shared<std::packaged_task<Result()>>(std::move(f));
        std::future<Result> answer = task->get_future();
        enqueue([task] { (*task)(); });
        return answer.get();
    }
    // f runs on the window's thread; the caller goes on at once (on the
    // window's thread f runs now). Posted calls run in the order posted,
    // before any later call().
    void post(std::function<void()> f);

protected:
    bool event(QEvent* e) override;

private:
    void enqueue(std::function<void()> f);
    void serve();  // runs the calls waiting (window's thread)
    void ended();  // the batch's thread has returned (window's thread)

    platform::Platform platform_;
    std::unique_ptr<platform::Dialogs> dialogs_;
    std::unique_ptr<platform::EventPump> pump_;
    std::unique_ptr<platform::Lifetime> lifetime_;

    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<std::function<void()>> calls_;
    bool servePosted_ = false;
    bool returned_ = false;  // the batch's thread is done with its work

    std::thread thread_;
    std::function<void()> done_;
    bool running_ = false;
    std::atomic<bool> closing_{false};
};

}  // namespace kestrow::ui
