#include "classify/classify_cli.h"

#include <ostream>

#include "classify/classify.h"
#include "platform/console.h"

namespace kestrow::classify {

const char* const kClassifyUsage =
    "kestrow [--program-folder DIR] classify SOURCE CLASS_FOLDER "
    "[--duplicates keep|delete|rename] [--lookup-table] [--report FILE.csv]";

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
    syntax.minPositional = 2;
    syntax.maxPositional = 2;
    auto parsed = cli::parseCommand(console, args, syntax, "classify", kClassifyUsage);
    if (!parsed) return cli::kUsageExit;
    std::string mode = kKeepDuplicates;
    if (auto it = parsed->values.find("--duplicates"); it != parsed->values.end()) {
        if (it->second == "keep")
            mode = kKeepDuplicates;
        else if (it->second == "delete")
            mode = kDeleteDuplicates;
        else if (it->second == "rename")
            mode = kRenameDuplicates;
        else
            return cli::usageError(console, "classify",
                                   "--duplicates takes keep, delete or rename, not " + it->second,
                                   kClassifyUsage);
    }
    ConsoleClassificationView view(parsed->positional[0], parsed->positional[1], mode,
                                   parsed->has("--lookup-table"), console.out, console.err);
    ClassificationDriver driver(console.programFolder, console.platform, view);
    {
        cli::StopOnInterrupt hook(console, [&driver] { driver.stop(); });
        driver.start();
    }
    const bool reportWritten =
        cli::writeReportIfAsked(console, "classify", *parsed, driver.reportRows());
    if (platform::interrupted()) return cli::kInterruptedExit;
    return reportWritten ? cli::finishedExit() : 1;
}

}  // namespace kestrow::classify
