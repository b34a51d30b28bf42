/*
 * Runs a table search or a table update from the command line. SearchTool gets a view that takes
 * its text from an argument and prints what it is shown to the console. Search derives its exit
 * code from lastProblem(), the update from the last text shown.
 */
#include "search/search_cli.h"

#include <ostream>

#include "search/search.h"

namespace kestrow::search {

const char* const kSearchUsage = "kestrow [--program-folder DIR] search [TEXT]";
const char* const kUpdateTableUsage = "kestrow [--program-folder DIR] update-table";

namespace {

// Text1 from the command line; Text2 printed with the terminal's line ends.
class ConsoleSearchView : public SearchView {
public:
    ConsoleSearchView(std::string text, std::ostream& out) : text_(std::move(text)), out_(out) {}
    std::string searchText() override { return text_; }
    void setResults(const std::string& text) override {
        std::string shown;
        shown.reserve(text.size());
        for (std::size_t i = 0; i < text.size(); ++i) {
            // Drops a CR just when an LF follows, so "a\r\nb" prints as "a\nb" and a lone CR
            // stays.
            if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
            shown.push_back(text[i]);
        }
        if (!shown.empty() && shown.back() != '\n') shown.push_back('\n');
        out_ << shown << std::flush;
    }

private:
    std::string text_;
    std::ostream& out_;
};

// A view that only remembers the last text shown.
class RecordingView : public ConsoleSearchView {
public:
    using ConsoleSearchView::ConsoleSearchView;
    void setResults(const std::string& text) override {
        // Kept as given, before line ends change, so it can be compared with kUpdateDone exactly.
        last = text;
        ConsoleSearchView::setResults(text);
    }
    std::string last;
};

}  // namespace

int runSearchCommand(cli::Console& console, const std::vector<std::string>& args) {
    cli::Syntax syntax;
    syntax.maxPositional = 1;
    auto parsed = cli::parseCommand(console, args, syntax, "search", kSearchUsage);
    if (!parsed) return cli::kUsageExit;
    // Without TEXT the search text is empty, which matches every non-empty table line.
    ConsoleSearchView view(parsed->positional.empty() ? "" : parsed->positional[0], console.out);
    SearchTool tool(console.programFolder, console.platform, view);
    tool.search();
    // A table that cannot be read is no table without the text: said, and
    // the command fails.
    if (!tool.lastProblem().empty()) {
        console.err << "kestrow search: " << tool.lastProblem() << '\n';
        return cli::kCannotRunExit;
    }
    return 0;
}

int runUpdateTableCommand(cli::Console& console, const std::vector<std::string>& args) {
    if (!cli::parseCommand(console, args, cli::Syntax{}, "update-table", kUpdateTableUsage))
        return cli::kUsageExit;
    RecordingView view("", console.out);
    SearchTool tool(console.programFolder, console.platform, view);
    tool.update();
    // update() returns nothing, so success is read from the view: any other last text, or none,
    // gives 1.
    return view.last == kUpdateDone ? 0 : 1;
}

}  // namespace kestrow::search
