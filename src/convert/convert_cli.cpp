#include "convert/convert_cli.h"

#include <ostream>
#include <string>

#include "convert/batch.h"
#include "convert/conversion.h"
#include "convert/preview.h"
#include "platform/console.h"
#include "platform/path_rules.h"
#include "services/content_manager.h"
#include "services/fs.h"
#include "services/manifest.h"
#include "services/progress_line.h"

namespace kestrow::convert {

namespace {

// The usage text: the window's options in the order of their boxes, the
// patch, then the command line's own options.
std::string convertUsage() {
    std::string usage =
        "kestrow [--program-folder DIR] convert SOURCE (SAVE_ROOT | --content-manager)";
    for (const auto& row : kConversionOptionRows)
        if (row.objectName) usage += std::string(" [") + row.flag + "]";
    usage += " [--patch NAME]";
    for (const auto& row : kConversionOptionRows)
        if (!row.objectName) usage += std::string(" [") + row.flag + "]";
    return usage + " [--manifest FILE] [--report FILE.csv] [--dry-run]";
}

const std::string kConvertUsageText = convertUsage();

}  // namespace

const char* const kConvertUsage = kConvertUsageText.c_str();

namespace {

// The window's boxes as lines on stdout, printed when they change.
class ConsoleConversionView : public ConversionView {
public:
    ConsoleConversionView(ConversionOptions o, std::ostream& out, std::ostream& err, bool terminal)
        : opt_(std::move(o)), out_(out), err_(err), progress_(out, terminal) {}
    ConversionOptions options() override { return opt_; }
    void setStatus(const std::string& text) override {
        if (text == status_) return;
        status_ = text;
        if (text.empty()) return;
        progress_.clear();
        out_ << "进度：" << text << '\n' << std::flush;
    }
    void setCount(const std::string& text) override {
        if (text == count_) return;
        count_ = text;
        progress_.clear();
        out_ << "完成数/总数:" << text << '\n' << std::flush;
    }
    // On a terminal, one line redrawn in place, with the speed and the time
    // left; nothing when stdout is a file or a pipe, so scripts read the
    // same text as the window shows.
    void setProgress(double fraction) override { progress_.setFraction(fraction); }
    void setBytes(std::uint64_t done, std::uint64_t total) override {
        progress_.setBytes(done, total);
    }
    void setProblems(const std::vector<FileProblem>& problems) override {
        progress_.clear();
        cli::printProblems(err_, problems, "未完成");
    }
    // No question on the command line: the batch does not start, and the
    // command ends with 1 (--ignore-space starts it all the same).
    bool startShortOfSpace(const std::string& question, platform::Dialogs&) override {
        progress_.clear();
        err_ << question << '\n' << std::flush;
        shortOfSpace_ = true;
        return false;
    }
    bool shortOfSpace() const { return shortOfSpace_; }

private:
    ConversionOptions opt_;
    std::ostream& out_;
    std::ostream& err_;
    cli::ProgressLine progress_;
    bool shortOfSpace_ = false;
    std::string status_, count_;
};

// --content-manager: the content manager's PSP-save folder into saveRoot;
// false, with the reason on stderr, when there is none, or several (the
// user names one; the batch does not guess).
bool contentManagerFolder(cli::Console& console, std::string& saveRoot) {
    const auto found = contentmanager::findSaveFolders(contentmanager::systemEnvironment());
    if (found.folders.empty()) {
        console.err << "kestrow convert: " << found.reason << '\n';
        return false;
    }
    if (found.folders.size() > 1) {
        console.err << "kestrow convert: 内容管理助手有 " << found.folders.size()
                    << " 个账号的文件夹，请用 SAVE_ROOT 指定其一：\n";
        for (const auto& f : found.folders)
            console.err << "  " << contentmanager::describe(f) << '\n';
        return false;
    }
    saveRoot = found.folders.front().path;
    console.err << "kestrow convert: 转换到内容管理助手的文件夹 "
                << contentmanager::describe(found.folders.front()) << '\n';
    return true;
}

// --dry-run: the plan, its rows on stdout (or in the report file) and the
// summary; nothing converted, nothing written but the report.
int previewBatch(cli::Console& console, const cli::Args& args, const ConversionOptions& o) {
    if (args.values.count("--manifest")) {
        console.err << "kestrow convert: --dry-run 不写文件，不能与 --manifest 同用\n";
        return cli::kUsageExit;
    }
    std::atomic<bool> stop{false};
    BatchPlan plan;
    {
        cli::StopOnInterrupt hook(console, [&stop] { stop = true; });
        plan = planBatch(o, console.platform, &stop);
    }
    if (!plan.refusal.empty()) {
        console.err << "kestrow convert: " << plan.refusal << '\n';
        return 1;
    }
    if (platform::interrupted()) return cli::kInterruptedExit;
    const bool toFile = args.values.count("--report") > 0;
    if (!toFile)
        for (const auto& line : planLines(plan)) console.out << line << '\n';
    console.out << planSummary(plan) << '\n' << std::flush;
    if (toFile && !cli::writeReportIfAsked(console, "convert", args,
                                           [&plan] { return planReportRows(plan); }))
        return 1;
    return 0;
}

// The window's boxes from the command line's flags, and the patch.
void takeOptions(const cli::Args& parsed, ConversionOptions& o) {
    for (const auto& row : kConversionOptionRows) o.*row.field = parsed.has(row.flag);
    if (auto it = parsed.values.find("--patch"); it != parsed.values.end()) o.patch = it->second;
}

// With --manifest, the manifest of what the batch converted, a stopped
// batch's too: each package in it went through whole. False when it was
// asked for and not written.
bool writeManifestIfAsked(cli::Console& console, const cli::Args& parsed,
                          const std::string& saveRoot, const ConversionDriver& driver) {
    const auto it = parsed.values.find("--manifest");
    if (it == parsed.values.end() || !fs::isDir(fs::normalPath(saveRoot))) return true;
    const auto written = manifest::write(fs::normalPath(saveRoot), driver.converted(), it->second);
    if (written.ok)
        console.err << "kestrow convert: 清单已写入 " << platform::displayPath(it->second) << "（"
                    << written.files << " 个文件）\n";
    else
        console.err << "kestrow convert: 清单未写入：" << written.error << '\n';
    return written.ok;
}

// The exit code of a batch that ran to its end: 1 when it could not do its
// work, said on stderr where the list does not say it, else 0.
int batchExit(cli::Console& console, const ConsoleConversionView& view,
              const ConversionDriver& driver, const std::string& saveRoot) {
    if (view.shortOfSpace()) return 1;
    // Each package names the failed start in the list; the cause is one.
    if (driver.toolNeverStarted()) {
        console.err << "kestrow convert: 无法启动 bin 中的压缩工具（7-Zip），没有包被转换\n";
        return 1;
    }
    // Without a terminal the question about a missing save folder is answered
    // No: say why nothing ran.
    if (!fs::isDir(fs::normalPath(saveRoot))) {
        console.err << "kestrow convert: " << platform::displayPath(saveRoot)
                    << " 不存在，未开始转换\n";
        return 1;
    }
    return 0;
}

}  // namespace

int runConvertCommand(cli::Console& console, const std::vector<std::string>& args) {
    cli::Syntax syntax;
    for (const auto& row : kConversionOptionRows) syntax.flags.insert(row.flag);
    syntax.flags.insert("--dry-run");          // a preview: nothing is converted
    syntax.flags.insert("--content-manager");  // SAVE_ROOT: the content manager's folder
    syntax.valued = {"--patch", "--manifest", "--report"};
    syntax.minPositional = 1;
    syntax.maxPositional = 2;
    auto parsed = cli::parseCommand(console, args, syntax, "convert", kConvertUsage);
    if (!parsed) return cli::kUsageExit;
    const bool fromContentManager = parsed->has("--content-manager");
    if (fromContentManager == (parsed->positional.size() == 2))
        return cli::usageError(console, "convert",
                               fromContentManager ? "unexpected argument " + parsed->positional[1] +
                                                        " (--content-manager names SAVE_ROOT)"
                                                  : std::string("missing argument"),
                               kConvertUsage);
    ConversionOptions o;
    o.sourceFolder = parsed->positional[0];
    if (!fromContentManager)
        o.saveRoot = parsed->positional[1];
    else if (!contentManagerFolder(console, o.saveRoot))
        return 1;
    takeOptions(*parsed, o);

    if (parsed->has("--dry-run")) return previewBatch(console, *parsed, o);
    if (const std::string why = fs::tooLongForSystem(o.saveRoot); !why.empty()) {
        console.err << "kestrow convert: " << why << "，未开始转换\n";
        return 1;
    }

    ConsoleConversionView view(o, console.out, console.err, console.interactive);
    ConversionDriver driver(console.programFolder, console.platform, view);
    driver.hashPackages(parsed->values.count("--report") > 0);
    {
        cli::StopOnInterrupt hook(console, [&driver] { driver.stop(); });
        driver.start();
    }
    bool filesWritten = writeManifestIfAsked(console, *parsed, o.saveRoot, driver);
    if (!cli::writeReportIfAsked(console, "convert", *parsed, [&driver] {
            return reportRows(driver.outcomes(), driver.problems());
        }))
        filesWritten = false;
    if (platform::interrupted()) return cli::kInterruptedExit;
    if (!filesWritten) return 1;
    return batchExit(console, view, driver, o.saveRoot);
}

}  // namespace kestrow::convert
