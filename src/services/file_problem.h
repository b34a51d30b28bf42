#pragma once
// One file a batch left unfinished, with the step and the reason, for the
// list the window shows under its status and the command line prints.
#include <string>

namespace kestrow {

struct FileProblem {
    std::string file;
    std::string step;
    std::string reason;
};

}  // namespace kestrow
