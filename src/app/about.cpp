/*
 * Starts a system information program by trying sources in order of preference and stopping at the
 * first that starts: two registry values, then the platform's own service, then a message. A
 * failed step is not reported; it just leads on to the next.
 */
#include "app/about.h"

#include "platform/registry.h"
#include "services/fs.h"

namespace kestrow::app {

KeyValue getKeyValue(RegistryRoot, const std::string& keyPath, const std::string& valueName) {
    auto v = platform::readRegistryText(platform::RegistryHive::LocalMachine, keyPath, valueName);
    if (!v) return {};
    return {true, *v};
}

namespace {

// False when the platform has no process service or start gives 0, so the caller can fall through.
bool startProgram(platform::Platform& platform, const std::string& program) {
    return platform.processes &&
           platform.processes->start({program}, platform::WindowStyle::Normal) != 0;
}

}  // namespace

void startSysInfo(platform::Platform& platform) {
    if (auto v = getKeyValue(RegistryRoot::LocalMachine,
                             "SOFTWARE\\Microsoft\\Shared Tools\\MSINFO", "PATH");
        v.found && startProgram(platform, v.value))
        return;
    // This value is a folder, so the program's name is added to it.
    if (auto v = getKeyValue(RegistryRoot::LocalMachine,
                             "SOFTWARE\\Microsoft\\Shared Tools Location", "MSINFO");
        v.found) {
        const std::string exe = v.value + "/MSINFO32.EXE";
        if (fs::isFile(exe) && startProgram(platform, exe)) return;
    }
    if (platform.systemInfo && platform.systemInfo->start()) return;
    platform.dialogs->message(kSysInfoUnavailable);
}

}  // namespace kestrow::app
