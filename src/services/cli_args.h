#pragma once
// What the command-line commands share: argument parsing, the usage error,
// the Ctrl+C hook, exit codes and the list of unfinished files.
#include <functional>
#include <map>
#include <optional>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "services/file_problem.h"
#include "services/report.h"

namespace kestrow::cli {

// Exit code of a usage error (unknown flag, missing argument).
inline constexpr int kUsageExit = 2;
// Exit code of a command that could not run: its SOURCE or FOLDER names
// nothing (or not what the command takes).
inline constexpr int kCannotRunExit = 1;

struct Args {
    std::vector<std::string> positional;
    std::set<std::string> flags;                // given flags without value ("--background")
    std::map<std::string, std::string> values;  // flags with a value ("--patch" -> NAME)
    bool has(const std::string& flag) const { return flags.count(flag) > 0; }
};

struct Syntax {
    std::set<std::string> flags;   // e.g. "--background"
    std::set<std::string> valued;  // e.g. "--patch"
    std::size_t minPositional = 0;
    std::size_t maxPositional = 0;
};

// Parses args against syntax. On a usage error returns nullopt and sets error.
std::optional<Args> parse(const std::vector<std::string>& args, const Syntax& syntax,
                          std::string& error);

// What a command runs with.
struct Console {
    std::string programFolder;
    platform::Platform& platform;
    std::ostream& out;
    std::ostream& err;
    bool interactive = false;  // stdout is a terminal: a progress line may be drawn
    // Set by a command to stop its work in order on Ctrl+C.
    std::function<void()>* onInterrupt = nullptr;
    // The command's first argument is a SOURCE or FOLDER: parseCommand
    // refuses one that names nothing (requireSource) and sets cannotRun,
    // and the command line then exits with kCannotRunExit.
    bool sourceFirst = false;
    bool cannotRun = false;
};

// Exit code of a command stopped by Ctrl+C.
inline constexpr int kInterruptedExit = 130;

// Prints "kestrow COMMAND: ERROR" and the command's usage on stderr; returns
// kUsageExit.
int usageError(Console& console, const char* command, const std::string& error, const char* usage);

// parse, with a usage error printed (usageError) when the arguments do not fit
// the syntax; the command then ends with kUsageExit. With console.sourceFirst
// a first argument that names nothing is refused as well (requireSource,
// console.cannotRun set).
std::optional<Args> parseCommand(Console& console, const std::vector<std::string>& args,
                                 const Syntax& syntax, const char* command, const char* usage);

// True when path names a file or folder; otherwise says so on stderr
// ("kestrow COMMAND: 找不到 PATH", "kestrow COMMAND: 路径为空"), and the
// command ends with kCannotRunExit.
bool requireSource(Console& console, const char* command, const std::string& path);

// True when folder is an existing folder; otherwise says so on stderr
// ("kestrow COMMAND: FOLDER is no folder"), and the command ends with
// kCannotRunExit.
bool requireFolder(Console& console, const char* command, const std::string& folder);

// While it lives, Ctrl+C runs stop, so the command's work ends in order.
class StopOnInterrupt {
public:
    StopOnInterrupt(Console& console, std::function<void()> stop);
    ~StopOnInterrupt();
    StopOnInterrupt(const StopOnInterrupt&) = delete;
    StopOnInterrupt& operator=(const StopOnInterrupt&) = delete;

private:
    Console& console_;
};

// The exit code of a command whose work has ended: kInterruptedExit after
// Ctrl+C, else 0.
int finishedExit();

// The files a batch left unfinished on err: "FILE: STEP: REASON" lines, then
// the summary line (problemSummary with what), when there are any.
void printProblems(std::ostream& err, const std::vector<FileProblem>& problems,
                   const std::string& what);

// --report FILE.csv, when args has it: makes the rows, writes them and says
// on stderr where ("kestrow COMMAND: 报告已写入 FILE") or why not. Without
// --report the rows are never made. False when it was asked for and not
// written.
bool writeReportIfAsked(Console& console, const char* command, const Args& args,
                        const report::RowMaker& makeRows);

// Seconds on the steady clock, for progress lines' speed and time left.
double steadySeconds();

}  // namespace kestrow::cli
