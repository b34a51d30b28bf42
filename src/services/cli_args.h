#pragma once
// Argument parsing shared by the command-line commands.
#include <functional>
#include <map>
#include <optional>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include "platform/platform.h"

namespace kestrow::cli {

// Exit code of a usage error (unknown flag, missing argument).
inline constexpr int kUsageExit = 2;

struct Args {
    std::vector<std::string> positional;
    std::set<std::string> flags;                 // given flags without value ("--background")
    std::map<std::string, std::string> values;   // flags with a value ("--patch" -> NAME)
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
};

// Exit code of a command stopped by Ctrl+C.
inline constexpr int kInterruptedExit = 130;

}  // namespace kestrow::cli
