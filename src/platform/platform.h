#pragma once
// The bundle of OS services a window, a batch or the command line works with.
// Each pointer is owned elsewhere (the Qt, console or test implementations).
#include "platform/dialogs.h"
#include "platform/event_pump.h"
#include "platform/free_space.h"
#include "platform/process.h"
#include "platform/shell.h"

namespace kestrow::platform {

struct Platform {
    Dialogs* dialogs = nullptr;
    EventPump* pump = nullptr;
    ProcessLauncher* processes = nullptr;
    ToolWindows* toolWindows = nullptr;
    Clipboard* clipboard = nullptr;
    Browser* browser = nullptr;
    Downloader* downloader = nullptr;
    SystemInfo* systemInfo = nullptr;
    FontRegistry* fonts = nullptr;
    SkinEngine* skin = nullptr;
    Lifetime* lifetime = nullptr;
    FreeSpace* freeSpace = nullptr;  // nullptr: the system's (statvfs)
};

}  // namespace kestrow::platform
