#pragma once
// A program folder and scripted platform services for window tests.
#include <QApplication>
#include <QWidget>

#include "fixtures/fake_platform.h"
#include "fixtures/run_program.h"
#include "fixtures/temp_dir.h"
#include "ui/app_context.h"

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

template <typename T>
T* child(QWidget* w, const char* name) {
    T* c = w->findChild<T*>(QString::fromLatin1(name));
    if (!c) ADD_FAILURE() << "no control " << name;
    return c;
}

}  // namespace kestrow::test
