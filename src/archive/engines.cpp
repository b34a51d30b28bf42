/*
 * Picks the engine by looking for an executable 7-Zip in the program folder's bin at construction
 * time, falling back to libarchive, and ties the chosen engine to the runner it works through.
 */
#include "archive/engines.h"

#include <sys/stat.h>
#include <unistd.h>

#include "archive/libarchive_engine.h"
#include "archive/seven_zip_engine.h"
#include "platform/platform.h"

namespace kestrow::archive {

namespace {

// A folder can pass the execute check too, so the regular-file test is what rules it out.
bool isExecutable(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

}  // namespace

std::unique_ptr<ArchiveTool> makeArchiveTool(const std::string& programFolder,
                                             runner::ToolRunner& runner) {
    const std::string bin = programFolder + "/bin/";
#ifdef _WIN32
    if (isExecutable(bin + "7z.exe"))
        return std::make_unique<SevenZipTool>(bin, "7z.exe", "7zG.exe", runner);
#else
    // No windowed 7-Zip here: the windowed choice runs the same tool.
    for (const char* name : {"7zz", "7z"})
        if (isExecutable(bin + name)) return std::make_unique<SevenZipTool>(bin, name, name, runner);
#endif
    return std::make_unique<LibarchiveTool>(runner.pump());
}

// The tool keeps using runner_, so runner_ must stay declared before tool_: it is then built first
// and destroyed last.
EngineSetup::EngineSetup(const std::string& programFolder, const platform::Platform& platform)
    : runner_(*platform.processes, *platform.pump, *platform.toolWindows),
      tool_(makeArchiveTool(programFolder, runner_)) {}

}  // namespace kestrow::archive
