/*
 * Runs one classification batch from command-line words. The arguments are parsed first, the
 * duplicate word is turned into the caption the classification compares with, and both go into a
 * view that answers the driver with fixed values. The driver then runs under an interrupt hook,
 * and its rows feed the optional report before the exit code is chosen.
 */
#include "classify/classify_cli.h"

#include <algorithm>
#include <iterator>
#include <ostream>
#include <string>

#include "classify/classify.h"
#include "platform/console.h"

namespace kestrow::classify {

namespace {

// The words of the duplicate modes joined with sep, the last with lastSep
// ("keep|delete|rename", "keep, delete or rename").
std::string modeWords(const std::string& sep, const std::string& lastSep) {
    std::string words;
    const std::size_t n = std::size(kDuplicateModeRows);
    for (std::size_t i = 0; i < n; ++i) {
        // With three rows, i = 1 gets sep and i = 2, where i + 1 == n, gets lastSep; i = 0 gets
        // neither.
        if (i > 0) words += i + 1 == n ? lastSep : sep;
        words += kDuplicateModeRows[i].word;
    }
    return words;
}

std::string classifyUsage() {
    return "kestrow [--program-folder DIR] classify SOURCE CLASS_FOLDER [--duplicates " +
           modeWords("|", "|") + "] [--lookup-table] [--report FILE.csv]";
}

// Owns the characters kClassifyUsage points to, so it must stay defined above that pointer: within
// one source file, globals are initialized in order of definition.
const std::string kClassifyUsageText = classifyUsage();

}  // namespace

const char* const kClassifyUsage = kClassifyUsageText.c_str();

namespace {

// The window's controls as fixed values; the progress line on stdout, the
// files left where they were on stderr.
class ConsoleClassificationView : public ClassificationView {
public:
    ConsoleClassificationView(std::string source, std::string classFolder, std::string mode,
                              bool lookupTable, std::ostream& out, std::ostream& err)
        : source_(std::move(source)),
          classFolder_(std::move(classFolder)),
          mode_(std::move(mode)),
          lookupTable_(lookupTable),
          out_(out),
          err_(err) {}
    std::string classificationFolder() override { return classFolder_; }
    std::string vpkSource() override { return source_; }
    std::string duplicateMode() override { return mode_; }
    bool useLookupTable() override { return lookupTable_; }
    void setProgress(const std::string& text) override {
        // An empty text prints nothing, so clearing the progress leaves no bare label; the flush
        // shows each line at once even when stdout is a pipe.
        if (!text.empty()) out_ << "进度：" << text << '\n' << std::flush;
    }
    void setProblems(const std::vector<FileProblem>& problems) override {
        cli::printProblems(err_, problems, "留在原处");
    }

private:
    std::string source_, classFolder_, mode_;
    bool lookupTable_;
    std::ostream& out_;
    std::ostream& err_;
};

}  // namespace

int runClassifyCommand(cli::Console& console, const std::vector<std::string>& args) {
    cli::Syntax syntax;
    syntax.flags = {"--lookup-table"};
    syntax.valued = {"--duplicates", "--report"};
    // Equal bounds demand exactly two positionals, which makes the unchecked positional[0] and
    // positional[1] below valid.
    syntax.minPositional = 2;
    syntax.maxPositional = 2;
    auto parsed = cli::parseCommand(console, args, syntax, "classify", kClassifyUsage);
    if (!parsed) return cli::kUsageExit;
    std::string mode = kDuplicateModeRows[0].caption;
    if (auto it = parsed->values.find("--duplicates"); it != parsed->values.end()) {
        const auto row = std::find_if(std::begin(kDuplicateModeRows), std::end(kDuplicateModeRows),
                                      [&](const auto& r) { return it->second == r.word; });
        // An unknown word ends the command before a driver exists, so no package has been touched.
        // "--duplicates foo" reports "--duplicates takes keep, delete or rename, not foo".
        if (row == std::end(kDuplicateModeRows))
            return cli::usageError(console, "classify",
                                   "--duplicates takes " + modeWords(", ", " or ") + ", not " +
                                       it->second,
                                   kClassifyUsage);
        mode = row->caption;
    }
    ConsoleClassificationView view(parsed->positional[0], parsed->positional[1], mode,
                                   parsed->has("--lookup-table"), console.out, console.err);
    ClassificationDriver driver(console.programFolder, console.platform, view);
    {
        // The hook refers to driver, so it is created after it and ends with this block, before
        // the report reads the rows.
        cli::StopOnInterrupt hook(console, [&driver] { driver.stop(); });
        driver.start();
    }
    const bool reportWritten = cli::writeReportIfAsked(console, "classify", *parsed,
                                                       [&driver] { return driver.reportRows(); });
    // Tested after the report, so an interrupted batch still gets its rows written; its exit code
    // also takes precedence over a failed report's 1.
    if (platform::interrupted()) return cli::kInterruptedExit;
    return reportWritten ? cli::finishedExit() : 1;
}

}  // namespace kestrow::classify
