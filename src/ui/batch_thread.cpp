#include "ui/batch_thread.h"

#include <QCoreApplication>
#include <QEvent>
#include <QThread>
#include <chrono>

#include "platform/qt/qt_platform.h"

namespace kestrow::ui {

namespace {

const QEvent::Type kServeEvent = static_cast<QEvent::Type>(QEvent::registerEventType());

// The window's dialogs, asked from the batch's thread: each question waits
// on the window's thread for its answer. While the window goes, nothing is
// shown and a question takes its cautious answer (No, Cancel, nothing
// chosen).
class WindowDialogs : public platform::Dialogs {
public:
    WindowDialogs(BatchThread& thread, platform::Dialogs& inner) : thread_(thread), inner_(inner) {}

    void message(const std::string& text, const std::string& title) override {
        thread_.call([&] {
            if (!thread_.closing()) inner_.message(text, title);
        });
    }
    bool confirm(const std::string& text, const std::string& title, platform::Icon icon) override {
        return thread_.call(
            [&] { return !thread_.closing() && inner_.confirm(text, title, icon); });
    }
    bool askYesNo(const std::string& text, const std::string& title, bool defaultYes,
                  platform::Icon icon) override {
        return thread_.call(
            [&] { return !thread_.closing() && inner_.askYesNo(text, title, defaultYes, icon); });
    }
    std::optional<std::string> pickFolder(const std::string& prompt,
                                          const std::string& startFolder) override {
        return thread_.call([&]() -> std::optional<std::string> {
            if (thread_.closing()) return std::nullopt;
            return inner_.pickFolder(prompt, startFolder);
        });
    }
    std::optional<std::string> pickFile(const std::string& title, const std::string& startFolder,
                                        const std::string& filterName,
                                        const std::string& pattern) override {
        return thread_.call([&]() -> std::optional<std::string> {
            if (thread_.closing()) return std::nullopt;
            return inner_.pickFile(title, startFolder, filterName, pattern);
        });
    }
    std::optional<std::string> pickSaveFile(const std::string& title, const std::string& suggested,
                                            const std::string& filterName,
                                            const std::string& pattern) override {
        return thread_.call([&]() -> std::optional<std::string> {
            if (thread_.closing()) return std::nullopt;
            return inner_.pickSaveFile(title, suggested, filterName, pattern);
        });
    }

private:
    BatchThread& thread_;
    platform::Dialogs& inner_;
};

// The live wait of a batch on its own thread: nothing to dispatch there, so
// it sleeps. On the window's thread (a batch run there directly) it is the
// window's own wait.
class SleepingPump : public platform::EventPump {
public:
    SleepingPump(BatchThread& thread, platform::EventPump& inner)
        : thread_(thread), inner_(inner) {}
    void wait(int ms) override {
        if (thread_.onWindowThread()) return inner_.wait(ms);
        std::this_thread::sleep_for(std::chrono::milliseconds(ms < 0 ? 0 : ms));
    }
    void processEvents() override {
        if (thread_.onWindowThread()) inner_.processEvents();
    }

private:
    BatchThread& thread_;
    platform::EventPump& inner_;
};

// Another pump (the tests' scripted one, whose hooks act on the windows) is
// run on the window's thread, as a dialog is.
class WindowPump : public platform::EventPump {
public:
    WindowPump(BatchThread& thread, platform::EventPump& inner) : thread_(thread), inner_(inner) {}
    void wait(int ms) override {
        thread_.call([&] { inner_.wait(ms); });
    }
    void processEvents() override {
        thread_.call([&] { inner_.processEvents(); });
    }

private:
    BatchThread& thread_;
    platform::EventPump& inner_;
};

class WindowLifetime : public platform::Lifetime {
public:
    WindowLifetime(BatchThread& thread, platform::Lifetime& inner)
        : thread_(thread), inner_(inner) {}
    void endProgram() override {
        thread_.call([&] { inner_.endProgram(); });
    }

private:
    BatchThread& thread_;
    platform::Lifetime& inner_;
};

}  // namespace

BatchThread::BatchThread(const platform::Platform& shared, QObject* parent)
    : QObject(parent), platform_(shared) {
    setObjectName("batchThread");
    if (shared.dialogs) {
        dialogs_ = std::make_unique<WindowDialogs>(*this, *shared.dialogs);
        platform_.dialogs = dialogs_.get();
    }
    if (shared.pump) {
        if (dynamic_cast<platform::QtEventPump*>(shared.pump))
            pump_ = std::make_unique<SleepingPump>(*this, *shared.pump);
        else
            pump_ = std::make_unique<WindowPump>(*this, *shared.pump);
        platform_.pump = pump_.get();
    }
    if (shared.lifetime) {
        lifetime_ = std::make_unique<WindowLifetime>(*this, *shared.lifetime);
        platform_.lifetime = lifetime_.get();
    }
}

BatchThread::~BatchThread() { finish({}); }

bool BatchThread::onWindowThread() const { return QThread::currentThread() == thread(); }

bool BatchThread::start(std::function<void()> work, std::function<void()> done) {
    if (running_) return false;
    running_ = true;
    done_ = std::move(done);
    {
        std::lock_guard lock(mutex_);
        returned_ = false;
    }
    thread_ = std::thread([this, work = std::move(work)] {
        try {
            work();
        } catch (const std::exception& e) {
            platform_.dialogs->message(std::string("内部错误：") + e.what(), platform::kAppTitle);
        } catch (...) {
            platform_.dialogs->message("内部错误", platform::kAppTitle);
        }
        enqueue([this] { ended(); });
        std::lock_guard lock(mutex_);
        returned_ = true;
        changed_.notify_all();
    });
    return true;
}

void BatchThread::post(std::function<void()> f) {
    if (onWindowThread())
        f();
    else
        enqueue(std::move(f));
}

void BatchThread::enqueue(std::function<void()> f) {
    bool wake = false;
    {
        std::lock_guard lock(mutex_);
        calls_.push_back(std::move(f));
        wake = !std::exchange(servePosted_, true);
        changed_.notify_all();
    }
    // A plain event wakes the window's thread: what it serves travels in
    // calls_, under mutex_, never inside the event.
    if (wake) QCoreApplication::postEvent(this, new QEvent(kServeEvent));
}

bool BatchThread::event(QEvent* e) {
    if (e->type() != kServeEvent) return QObject::event(e);
    serve();
    return true;
}

void BatchThread::serve() {
    std::deque<std::function<void()>> now;
    {
        std::lock_guard lock(mutex_);
        now.swap(calls_);
        servePosted_ = false;
    }
    // A call may open a dialog whose own loop serves the calls posted
    // after it; these here keep their order.
    for (auto& f : now) f();
}

void BatchThread::ended() {
    if (thread_.joinable()) thread_.join();
    running_ = false;
    auto done = std::exchange(done_, {});
    if (done && !closing_) done();
}

void BatchThread::finish(const std::function<void()>& stop) {
    if (!running_) return;
    closing_ = true;
    if (stop) stop();
    for (;;) {
        serve();
        std::unique_lock lock(mutex_);
        if (returned_ && calls_.empty()) break;
        changed_.wait_for(lock, std::chrono::milliseconds(20),
                          [this] { return !calls_.empty() || returned_; });
    }
    if (thread_.joinable()) thread_.join();
    running_ = false;
    done_ = {};
    closing_ = false;
}

}  // namespace kestrow::ui
