/*
 * Runs one title scan from the command line, with an interrupt mapped to the tool's stop.
 */
#include "titles/titles_cli.h"

#include "titles/titles.h"

namespace kestrow::titles {

const char* const kTitlesUsage = "kestrow [--program-folder DIR] titles FOLDER";

namespace {

// The folder came from the command line, so there is nothing to show.
class ConsoleTitleView : public TitleView {
public:
    void setFolder(const std::string&) override {}
};

}  // namespace

int runTitlesCommand(cli::Console& console, const std::vector<std::string>& args) {
    cli::Syntax syntax;
    syntax.minPositional = 1;
    syntax.maxPositional = 1;
    auto parsed = cli::parseCommand(console, args, syntax, "titles", kTitlesUsage);
    if (!parsed) return cli::kUsageExit;
    // Refers into parsed, which must outlive the scan.
    const std::string& folder = parsed->positional[0];
    // The window's folder dialog only ever gives an existing folder.
    if (!cli::requireFolder(console, "titles", folder)) return 1;
    ConsoleTitleView view;
    TitleTool tool(console.programFolder, console.platform, view);
    {
        // Declared after tool and closed in its own block, so the hook is gone before the tool it
        // refers to.
        cli::StopOnInterrupt hook(console, [&tool] { tool.stop(); });
        tool.scan(folder);
    }
    return cli::finishedExit();
}

}  // namespace kestrow::titles
