#pragma once
// A program folder and scripted platform services for window tests.
#include <QAbstractButton>
#include <QApplication>
#include <QWidget>
#include <chrono>
#include <functional>
#include <thread>

#include "fixtures/fake_platform.h"
#include "fixtures/run_program.h"
#include "fixtures/temp_dir.h"
#include "ui/app_context.h"
#include "ui/batch_thread.h"

namespace kestrow::test {

// The fakes are the fixture's own members (f.dialogs, f.pump, ...); the
// windows get them through ctx.platform.
struct UiFixture : FakePlatform {
    TempDir dir;
    ui::AppContext ctx;

    UiFixture() {
        ctx.programFolder = makeProgramFolder(dir / "app");
        ctx.platform = platform;
    }
    const std::string& app() const { return ctx.programFolder; }
};

// Serves the window's thread, as the program's event loop does, until
// done() holds or the time is up; false when it is up.
inline bool serveUntil(const std::function<bool()>& done, int timeoutMs = 60000) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!done()) {
        if (std::chrono::steady_clock::now() > until) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

// The window's batch (it runs on a thread of its own) run to its end, its
// last calls to the window served. False when it did not end in time.
inline bool finishBatch(QWidget* w, int timeoutMs = 60000) {
    auto* batch = w->findChild<ui::BatchThread*>("batchThread");
    if (!batch) {
        ADD_FAILURE() << "no batch thread";
        return false;
    }
    const bool ended = serveUntil([batch] { return !batch->running(); }, timeoutMs);
    QCoreApplication::processEvents();
    if (!ended) ADD_FAILURE() << "the batch did not end";
    return ended;
}

// A click on a batch window's button, then its batch run to the end.
inline void clickAndFinish(QWidget* w, QAbstractButton* button) {
    button->click();
    finishBatch(w);
}

template <typename T>
T* child(QWidget* w, const char* name) {
    T* c = w->findChild<T*>(QString::fromLatin1(name));
    if (!c) ADD_FAILURE() << "no control " << name;
    return c;
}

}  // namespace kestrow::test
