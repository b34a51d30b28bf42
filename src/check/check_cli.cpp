#include "check/check_cli.h"

#include <ostream>

#include "archive/packages.h"
#include "check/check_run.h"
#include "platform/console.h"
#include "platform/path_rules.h"
#include "services/fs.h"
#include "services/progress_line.h"

namespace kestrow::check {

const char* const kCheckUsage =
    "kestrow [--program-folder DIR] check SOURCE [--archives] [--firmware 3.60] [--save-root DIR] "
    "[--report FILE.csv]";

namespace {

// Each verdict's line as it comes; on a terminal, a progress line with the
// speed and time left under them.
class ConsoleCheckView : public CheckView {
public:
    ConsoleCheckView(std::ostream& out, bool terminal) : out_(out), progress_(out, terminal) {}
    void addVerdict(const Verdict& v) override {
        progress_.clear();
        out_ << verdictLine(v) << '\n' << std::flush;
        verdicts.push_back(v);
    }
    // The package's line once more, as it now reads: a later package of
    // its TITLE_ID is named in it.
    void updateVerdict(std::size_t index, const Verdict& v) override {
        if (index >= verdicts.size()) return;
        verdicts[index] = v;
        addVerdict(v);
        verdicts.pop_back();
    }
    void setProgress(double fraction) override { progress_.setFraction(fraction); }
    void setBytes(std::uint64_t done, std::uint64_t total) override {
        progress_.setBytes(done, total);
    }
    void endProgress() { progress_.clear(); }
    std::vector<Verdict> verdicts;

private:
    std::ostream& out_;
    cli::ProgressLine progress_;
};

}  // namespace

int runCheckCommand(cli::Console& console, const std::vector<std::string>& args) {
    cli::Syntax syntax;
    syntax.flags = {"--archives"};
    syntax.valued = {"--firmware", "--save-root", "--report"};
    syntax.minPositional = 1;
    syntax.maxPositional = 1;
    auto parsed = cli::parseCommand(console, args, syntax, "check", kCheckUsage);
    if (!parsed) return cli::kUsageExit;
    const std::string source = parsed->positional[0];
    if (!cli::requireSource(console, "check", source)) return cli::kCannotRunExit;
    if (fs::isFile(source)) {
        if (!archive::hasPackageName(source)) {
            console.err << "kestrow check: " << platform::displayPath(source) << " 不是vpk文件\n";
            return cli::kCannotRunExit;
        }
    }
    CheckOptions options;
    if (auto it = parsed->values.find("--firmware"); it != parsed->values.end()) {
        options.rules.firmware = install::parseFirmware(it->second);
        if (!options.rules.firmware)
            return cli::usageError(console, "check", "--firmware 需要系统版本，例如 3.60",
                                   kCheckUsage);
    }
    if (auto it = parsed->values.find("--save-root"); it != parsed->values.end()) {
        options.saveRoot = fs::normalPath(it->second);
        if (!cli::requireFolder(console, "check", options.saveRoot)) return cli::kCannotRunExit;
    }
    ConsoleCheckView view(console.out, console.interactive);
    CheckRun run(*console.platform.pump);
    CheckSummary summary;
    std::vector<FileProblem> unchecked;
    {
        cli::StopOnInterrupt hook(console, [&run] { run.stop(); });
        const auto packages = packagesOf(source, parsed->has("--archives"), &unchecked);
        summary = run.run(packages, view, options);
        view.endProgress();
    }
    // What the walk passed over and what a stop left unchecked, as the
    // conversion lists the files that ended early.
    unchecked.insert(unchecked.end(), summary.unchecked.begin(), summary.unchecked.end());
    cli::printProblems(console.err, unchecked, "未检查");
    console.out << summaryLine(summary) << '\n' << std::flush;
    const bool reportWritten = cli::writeReportIfAsked(console, "check", *parsed, [&] {
        return reportRows(view.verdicts, unchecked);
    });
    if (platform::interrupted() || summary.stopped) return cli::kInterruptedExit;
    // A package passed over is not known to be sound.
    return summary.withProblems > 0 || !unchecked.empty() || !reportWritten ? 1 : 0;
}

}  // namespace kestrow::check
