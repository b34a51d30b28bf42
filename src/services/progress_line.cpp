/*
 * Draws a bar and transfer figures on a single terminal line. Both setters store their part and
 * redraw the whole line, and shown_ records whether there is a line for clear() to erase.
 */
#include "services/progress_line.h"

#include "services/cli_args.h"

namespace kestrow::cli {

ProgressLine::ProgressLine(std::ostream& out, bool terminal, std::string label)
    : out_(out), terminal_(terminal), label_(std::move(label)) {}

ProgressLine::~ProgressLine() { clear(); }

void ProgressLine::setFraction(double fraction) {
    if (!terminal_) return;
    fraction_ = fraction < 0 ? 0 : fraction > 1 ? 1 : fraction;
    barStarted_ = true;
    draw();
}

void ProgressLine::setBytes(std::uint64_t done, std::uint64_t total) {
    if (!terminal_) return;
    const double now = steadySeconds();
    if (!bytesStarted_) {
        // The clock and the total are set by the first call only; a total given later is not used.
        speed_.start(total, now);
        bytesStarted_ = true;
    }
    speed_.update(done, now);
    draw();
}

void ProgressLine::clear() {
    if (!shown_) return;
    // Goes back to the first column and erases to the line's end.
    out_ << "\r\033[K" << std::flush;
    shown_ = false;
}

void ProgressLine::draw() {
    out_ << "\r\033[K" << label_;
    if (barStarted_) {
        const int percent = static_cast<int>(fraction_ * 100 + 0.5);
        // 0.5 gives 50 percent and 15 of 30 cells; the clamp in setFraction keeps both counts from
        // going negative.
        const int filled = percent * 30 / 100;
        out_ << "[" << std::string(static_cast<std::size_t>(filled), '#')
             << std::string(static_cast<std::size_t>(30 - filled), ' ') << "] " << percent << "%";
        if (bytesStarted_) out_ << "  ";
    }
    if (bytesStarted_) out_ << speed_.text();
    out_ << std::flush;
    shown_ = true;
}

}  // namespace kestrow::cli
