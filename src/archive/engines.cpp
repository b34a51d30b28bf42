#include "archive/engines.h"

#include "archive/libarchive_engine.h"
#include "archive/seven_zip_engine.h"
#include "platform/platform.h"
#include "platform/process.h"
#include "platform/program_folder.h"

namespace kestrow::archive {

std::unique_ptr<ArchiveTool> makeArchiveTool(const std::string& programFolder,
                                             runner::ToolRunner& runner) {
    const std::string bin = programFolder + platform::kBinFolder + "/";
    for (const char* program : platform::kSevenZipPrograms) {
        const std::string path = programFolder + program;
        if (!platform::isExecutableFile(path)) continue;
        const std::string name = path.substr(bin.size());
#ifdef _WIN32
        // The windowed 7-Zip where it is beside the console one; without it
        // (7-Zip's console package, a build without windows) the windowed
        // choice runs the console tool.
        const bool windowed = platform::isExecutableFile(bin + platform::kSevenZipWindowed);
        return std::make_unique<SevenZipTool>(bin, name,
                                              windowed ? platform::kSevenZipWindowed : name,
                                              runner);
#else
        // No windowed 7-Zip here: the windowed choice runs the same tool.
        return std::make_unique<SevenZipTool>(bin, name, name, runner);
#endif
    }
    return std::make_unique<LibarchiveTool>(runner.pump());
}

// The tool keeps using runner_, so runner_ must stay declared before tool_: it is then built first
// and destroyed last.
EngineSetup::EngineSetup(const std::string& programFolder, const platform::Platform& platform)
    : runner_(*platform.processes, *platform.pump, *platform.toolWindows),
      tool_(makeArchiveTool(programFolder, runner_)) {}

}  // namespace kestrow::archive
