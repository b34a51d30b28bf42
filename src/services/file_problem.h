#pragma once
// One file a batch left unfinished, with the step and the reason, for the
// list the window shows under its status and the command line prints; and
// how every batch says that it was stopped.
#include <string>
#include <vector>

namespace kestrow {

struct FileProblem {
    std::string file;
    std::string step;
    std::string reason;
};

// The reason given for the file a stop interrupted.
inline constexpr const char* kStopped = "已停止";
// The step and reason of a file the batch would have handled but never
// started because it was stopped first.
inline constexpr const char* kNotStartedStep = "未开始";
inline constexpr const char* kNotStartedReason = "批次已停止，未处理";
// Put before the final message and the status of a stopped batch:
// "已停止：2 个vpk处理完成".
inline constexpr const char* kStoppedPrefix = "已停止：";

// The final message of a batch: its usual text, after kStoppedPrefix when it
// was stopped.
inline std::string finalMessage(const std::string& text, bool stopped) {
    return stopped ? kStoppedPrefix + text : text;
}

// The status line a stopped batch leaves: "已停止：已处理 1/3 个文件".
inline std::string stoppedStatus(int handled, int total) {
    return std::string(kStoppedPrefix) + "已处理 " + std::to_string(handled) + "/" +
           std::to_string(total) + " 个文件";
}

// One line over a batch's problems, e.g. "3 个文件未完成：1 个出错，1 个被停止
// 中断，1 个未开始"; what names the kind of problem ("未完成", "留在原处").
// "" when there are none.
inline std::string problemSummary(const std::vector<FileProblem>& problems,
                                  const std::string& what) {
    if (problems.empty()) return {};
    int notStarted = 0, interrupted = 0;
    for (const auto& p : problems) {
        if (p.step == kNotStartedStep)
            ++notStarted;
        else if (p.reason == kStopped)
            ++interrupted;
    }
    const int failed = static_cast<int>(problems.size()) - notStarted - interrupted;
    std::string line = std::to_string(problems.size()) + " 个文件" + what;
    if (notStarted == 0 && interrupted == 0) return line;
    std::string parts;
    auto add = [&parts](int n, const char* text) {
        if (n == 0) return;
        if (!parts.empty()) parts += "，";
        parts += std::to_string(n) + text;
    };
    add(failed, " 个出错");
    add(interrupted, " 个被停止中断");
    add(notStarted, " 个未开始");
    return line + "：" + parts;
}

}  // namespace kestrow
