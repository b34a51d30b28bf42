#pragma once
// The process launcher and tool-window services of the system built for.
#ifdef _WIN32
#include "platform/win32_process.h"
#else
#include "platform/posix_process.h"
#endif

namespace kestrow::platform {

#ifdef _WIN32
using SystemProcessLauncher = Win32ProcessLauncher;
using SystemToolWindows = Win32ToolWindows;
#else
using SystemProcessLauncher = PosixProcessLauncher;
using SystemToolWindows = NullToolWindows;
#endif

}  // namespace kestrow::platform
