#include "titles/titles_cli.h"

#include <ostream>

#include "platform/console.h"
#include "services/fs.h"
#include "titles/titles.h"

namespace kestrow::titles {

const char* const kTitlesUsage = "kestrow [--program-folder DIR] titles FOLDER";

namespace {

class ConsoleTitleView : public TitleView {
public:
    void setFolder(const std::string&) override {}
};

}  // namespace

int runTitlesCommand(cli::Console& console, const std::vector<std::string>& args) {
    cli::Syntax syntax;
    syntax.minPositional = 1;
    syntax.maxPositional = 1;
    std::string error;
    auto parsed = cli::parse(args, syntax, error);
    if (!parsed) {
        console.err << "kestrow titles: " << error << "\nusage: " << kTitlesUsage << '\n';
        return cli::kUsageExit;
    }
    const std::string& folder = parsed->positional[0];
    // The window's folder dialog only ever gives an existing folder.
    if (!fs::isDir(folder)) {
        console.err << "kestrow titles: " << folder << " is no folder\n";
        return 1;
    }
    ConsoleTitleView view;
    TitleTool tool(console.programFolder, console.platform, view);
    if (console.onInterrupt) *console.onInterrupt = [&tool] { tool.stop(); };
    tool.scan(folder);
    if (console.onInterrupt) *console.onInterrupt = nullptr;
    return platform::interrupted() ? cli::kInterruptedExit : 0;
}

}  // namespace kestrow::titles
