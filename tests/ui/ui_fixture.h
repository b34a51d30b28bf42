#pragma once
// A program folder and scripted platform services for window tests.
#include <QApplication>
#include <QWidget>

#include "ui/app_context.h"
#include "fixtures/fake_platform.h"
#include "fixtures/run_program.h"
#include "fixtures/temp_dir.h"
#include "platform/posix_process.h"

namespace kestrow::test {

struct UiFixture {
    TempDir dir;
    FakeDialogs dialogs;
    FakePump pump;
    platform::PosixProcessLauncher launcher;
    FakeToolWindows windows;
    FakeClipboard clipboard;
    FakeBrowser browser;
    FakeSkin skin;
    FakeFonts fonts;
    FakeLifetime lifetime;
    ui::AppContext ctx;

    UiFixture() {
        ctx.programFolder = makeProgramFolder(dir / "app");
        ctx.platform.dialogs = &dialogs;
        ctx.platform.pump = &pump;
        ctx.platform.processes = &launcher;
        ctx.platform.toolWindows = &windows;
        ctx.platform.clipboard = &clipboard;
        ctx.platform.browser = &browser;
        ctx.platform.skin = &skin;
        ctx.platform.fonts = &fonts;
        ctx.platform.lifetime = &lifetime;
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
