#pragma once
// The progress line of a long command on a terminal: one line redrawn in
// place with a bar, the bytes done of those to do, the speed and the time
// left. Nothing is drawn when the output is no terminal, so scripts read
// only the command's own lines; clear() takes the line away before any
// other output.
#include <cstdint>
#include <ostream>
#include <string>

#include "services/throughput.h"

namespace kestrow::cli {

class ProgressLine {
public:
    // label: put before the line ("校验中：").
    ProgressLine(std::ostream& out, bool terminal, std::string label = {});
    ~ProgressLine();
    ProgressLine(const ProgressLine&) = delete;
    ProgressLine& operator=(const ProgressLine&) = delete;

    // The bar, 0..1 (not drawn until first given).
    void setFraction(double fraction);
    // The bytes done of total; the speed and time left come from them.
    void setBytes(std::uint64_t done, std::uint64_t total);
    // Removes the line, if one is drawn.
    void clear();

private:
    void draw();
    std::ostream& out_;
    bool terminal_;
    std::string label_;
    double fraction_ = 0;
    bool barStarted_ = false, bytesStarted_ = false, shown_ = false;
    Throughput speed_;
};

}  // namespace kestrow::cli
