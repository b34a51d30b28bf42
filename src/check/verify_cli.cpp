/*
 * Checks a folder against a manifest from the command line and turns the outcome into printed
 * lines and an exit code. Arguments, folder and manifest are each checked first, and a failure
 * there ends the command before a file is compared. The verdict then feeds the printed lists, the
 * summary, the optional report and the exit code in turn.
 */
#include "check/verify_cli.h"

#include <ostream>

#include "platform/console.h"
#include "platform/event_pump.h"
#include "platform/path_rules.h"
#include "services/fs.h"
#include "services/manifest.h"
#include "services/progress_line.h"

namespace kestrow::check {

const char* const kVerifyUsage =
    "kestrow [--program-folder DIR] verify FOLDER MANIFEST [--report FILE.csv]";

int runVerifyCommand(cli::Console& console, const std::vector<std::string>& args) {
    cli::Syntax syntax;
    syntax.valued = {"--report"};
    syntax.minPositional = 2;
    syntax.maxPositional = 2;
    auto parsed = cli::parseCommand(console, args, syntax, "verify", kVerifyUsage);
    if (!parsed) return cli::kUsageExit;
    const std::string folder = fs::normalPath(parsed->positional[0]);
    const std::string manifestPath = parsed->positional[1];
    if (!cli::requireFolder(console, "verify", folder)) return cli::kCannotRunExit;
    const manifest::Parsed parsedManifest = manifest::load(manifestPath);
    // One bad entry refuses the whole manifest: a check against part of it could pass a copy that
    // is incomplete.
    if (!parsedManifest.errors.empty()) {
        for (const auto& e : parsedManifest.errors) console.err << "kestrow verify: " << e << '\n';
        return cli::kCannotRunExit;
    }
    std::atomic<bool> stop{false};
    std::atomic<std::uint64_t> done{0};
    manifest::Verdict v;
    {
        // The hook and the progress line end with this block, before the results are printed; the
        // verdict is declared outside it to outlive them.
        cli::StopOnInterrupt hook(console, [&stop] { stop = true; });
        manifest::Job job;
        job.stop = &stop;
        job.bytesDone = &done;
        auto check = [&] { v = manifest::verify(folder, parsedManifest.entries, job); };
        if (!console.interactive) {
            check();
        } else {
            // On a terminal, a line with the bytes read, the speed and the
            // time left while the files are read.
            const std::uint64_t total = manifest::bytesToRead(folder, parsedManifest.entries);
            cli::ProgressLine progress(console.out, true, "校验中：");
            platform::runWaitingLive(nullptr, 200, check, [&] { progress.setBytes(done, total); });
        }
    }
    auto list = [&console](const std::vector<std::string>& paths, const char* what) {
        for (const auto& p : paths) console.out << platform::displayPath(p) << ": " << what << '\n';
    };
    list(v.missing, "缺少");
    list(v.changed, "不一致");
    list(v.unreadable, "无法读取");
    list(v.extra, "不在清单中");
    list(v.outside, manifest::kOutsideFolder);
    console.out << manifest::summaryLine(v) << '\n' << std::flush;
    // Comes before the test for an interrupt, so a stopped run still writes its report. If that
    // fails, 1 is returned even after an interrupt.
    if (!cli::writeReportIfAsked(console, "verify", *parsed,
                                 [&] { return manifest::reportRows(folder, v); }))
        return 1;
    if (platform::interrupted() || v.stopped) return cli::kInterruptedExit;
    return v.sound() ? 0 : 1;
}

}  // namespace kestrow::check
