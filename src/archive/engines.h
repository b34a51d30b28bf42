#pragma once
// The one place that chooses and builds the archive engine: the 7-Zip
// command line when the program folder's bin holds a 7-Zip program (7zz or
// 7z; 7z.exe on Windows), else libarchive in-process.
#include <memory>
#include <string>

#include "archive/archive_tool.h"
#include "services/tool_runner.h"

namespace kestrow::platform {
struct Platform;
}

namespace kestrow::archive {

// The engine for a program folder; the 7-Zip engine starts its tool through
// runner, the libarchive engine waits on runner's event pump.
std::unique_ptr<ArchiveTool> makeArchiveTool(const std::string& programFolder,
                                             runner::ToolRunner& runner);

// What a batch, a classification or a search works with: a tool runner on
// the platform's process, event-pump and tool-window services, and the
// program folder's engine on that runner.
class EngineSetup {
public:
    EngineSetup(const std::string& programFolder, const platform::Platform& platform);
    EngineSetup(const EngineSetup&) = delete;
    EngineSetup& operator=(const EngineSetup&) = delete;

    runner::ToolRunner& runner() { return runner_; }
    ArchiveTool& tool() { return *tool_; }

private:
    runner::ToolRunner runner_;
    std::unique_ptr<ArchiveTool> tool_;
};

}  // namespace kestrow::archive
