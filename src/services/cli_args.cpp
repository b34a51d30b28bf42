/*
 * Turns a command's raw words into checked arguments and gives commands shared ways to report
 * trouble and end. parseCommand runs parse, prints any usage error and, when the console asks for
 * it, checks that the first argument exists. Console carries the state shared with the caller: the
 * streams, the interrupt hook and cannotRun, which tells a refused source from a usage error,
 * since both come back as nullopt.
 */
#include "services/cli_args.h"

#include <chrono>

#include "platform/console.h"
#include "platform/path_rules.h"
#include "services/fs.h"

namespace kestrow::cli {

std::optional<Args> parse(const std::vector<std::string>& args, const Syntax& syntax,
                          std::string& error) {
    Args out;
    bool onlyPositional = false;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        // A lone "-" fails the size test and stays positional. After the first "--" every word is
        // positional, so a file named "-x" can be passed as "-- -x".
        if (!onlyPositional && a == "--") {
            onlyPositional = true;
        } else if (!onlyPositional && a.size() > 1 && a[0] == '-') {
            if (syntax.flags.count(a)) {
                out.flags.insert(a);
            } else if (syntax.valued.count(a)) {
                if (i + 1 >= args.size()) {
                    error = "option " + a + " needs a value";
                    return std::nullopt;
                }
                // The next word is taken whatever it looks like: "--patch --background" stores
                // "--background" as the value. A repeated option keeps its last value.
                out.values[a] = args[++i];
            } else {
                error = "unknown option " + a;
                return std::nullopt;
            }
        } else {
            out.positional.push_back(a);
        }
    }
    if (out.positional.size() < syntax.minPositional) {
        error = "missing argument";
        return std::nullopt;
    }
    if (out.positional.size() > syntax.maxPositional) {
        // The size test makes this index valid: with maxPositional 1 and two words, positional[1]
        // is the first one too many.
        error = "unexpected argument " + out.positional[syntax.maxPositional];
        return std::nullopt;
    }
    return out;
}

int usageError(Console& console, const char* command, const std::string& error, const char* usage) {
    console.err << "kestrow " << command << ": " << error << "\nusage: " << usage << '\n';
    return kUsageExit;
}

std::optional<Args> parseCommand(Console& console, const std::vector<std::string>& args,
                                 const Syntax& syntax, const char* command, const char* usage) {
    std::string error;
    auto parsed = parse(args, syntax, error);
    if (!parsed) {
        usageError(console, command, error, usage);
        return parsed;
    }
    // The empty test guards positional[0], since a Syntax with minPositional 0 lets an empty list
    // through parse.
    if (console.sourceFirst && !parsed->positional.empty() &&
        !requireSource(console, command, parsed->positional[0])) {
        console.cannotRun = true;
        return std::nullopt;
    }
    return parsed;
}

bool requireSource(Console& console, const char* command, const std::string& path) {
    // Tested before the lookups, so an overlong path gets its own reason instead of being reported
    // as not found.
    if (const std::string why = fs::tooLongForSystem(path); !why.empty()) {
        console.err << "kestrow " << command << ": " << why << '\n';
        return false;
    }
    if (fs::isFile(path) || fs::isDir(path)) return true;
    console.err << "kestrow " << command << ": ";
    if (path.empty())
        console.err << "路径为空\n";
    else
        console.err << "找不到 " << platform::displayPath(path) << '\n';
    return false;
}

bool requireFolder(Console& console, const char* command, const std::string& folder) {
    if (fs::isDir(folder)) return true;
    console.err << "kestrow " << command << ": " << platform::displayPath(folder)
                << " is no folder\n";
    return false;
}

StopOnInterrupt::StopOnInterrupt(Console& console, std::function<void()> stop) : console_(console) {
    if (console_.onInterrupt) *console_.onInterrupt = std::move(stop);
}

StopOnInterrupt::~StopOnInterrupt() {
    // Clears the hook instead of restoring an earlier one, so two guards on one console must not
    // overlap. Declare the guard after whatever stop refers to, so the hook goes first.
    if (console_.onInterrupt) *console_.onInterrupt = nullptr;
}

int finishedExit() { return platform::interrupted() ? kInterruptedExit : 0; }

void printProblems(std::ostream& err, const std::vector<FileProblem>& problems,
                   const std::string& what) {
    for (const auto& p : problems)
        err << platform::displayPath(p.file) << ": " << p.step << ": " << p.reason << '\n';
    if (!problems.empty()) err << problemSummary(problems, what) << '\n';
    err << std::flush;
}

bool writeReportIfAsked(Console& console, const char* command, const Args& args,
                        const report::RowMaker& makeRows) {
    auto it = args.values.find("--report");
    if (it == args.values.end()) return true;
    const std::string why = report::write(it->second, makeRows());
    if (why.empty())
        console.err << "kestrow " << command << ": 报告已写入 " << platform::displayPath(it->second)
                    << '\n';
    else
        console.err << "kestrow " << command << ": 报告未写入：" << why << '\n';
    console.err << std::flush;
    return why.empty();
}

// The clock's zero point is arbitrary, so only the difference between two calls means anything.
double steadySeconds() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

}  // namespace kestrow::cli
