#pragma once
// One file a batch left unfinished, with the step and the reason, for the
// list the window shows under its status and the command line prints; and
// how every batch says that it was stopped.
#include <algorithm>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace kestrow {

struct FileProblem {
    std::string file;
    std::string step;
    std::string reason;
    // Listed for the user to know, though the file itself went through
    // (a converted game the handheld may refuse, two packages filed
    // together): not counted among the files left unfinished.
    bool note = false;
};

// The step of a note on a converted game that breaks the handheld's install
// rules.
inline constexpr const char* kInstallRulesStep = "安装规则";

// The reason given for the file a stop interrupted.
inline constexpr const char* kStopped = "已停止";
// The reason given for a package a stop interrupted whose folders in the
// save root were new: they are removed, nothing of it stays half-made.
inline constexpr const char* kStoppedAndRemoved = "已停止，未完成的文件夹已删除";
inline bool isStopReason(const std::string& reason) {
    return reason == kStopped || reason == kStoppedAndRemoved;
}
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

// The files a batch's problems name, each counted once: by kind (0 failed,
// 1 interrupted by the stop, 2 never started; a stop outranks a failure
// listed before it), and those with notes alone.
struct ProblemCounts {
    int byKind[3] = {0, 0, 0};
    std::size_t files = 0;
    std::size_t notedOnly = 0;
};

inline ProblemCounts countProblems(const std::vector<FileProblem>& problems) {
    std::unordered_map<std::string, int> files;  // file -> kind
    std::unordered_set<std::string> noted;
    for (const auto& p : problems) {
        if (p.note) {
            noted.insert(p.file);
            continue;
        }
        const int kind = p.step == kNotStartedStep ? 2 : isStopReason(p.reason) ? 1 : 0;
        auto [it, added] = files.emplace(p.file, kind);
        if (!added) it->second = std::max(it->second, kind);
    }
    ProblemCounts counts;
    counts.files = files.size();
    for (const auto& f : files) ++counts.byKind[f.second];
    for (const auto& n : noted) counts.notedOnly += files.count(n) ? 0 : 1;
    return counts;
}

// One line over a batch's problems, e.g. "3 个文件未完成：1 个出错，1 个被停止
// 中断，1 个未开始"; what names the kind of problem ("未完成", "留在原处").
// Files are counted once however many lines they have (countProblems).
// Files with notes alone are counted after that ("1 个已完成的文件需要留意").
// "" when there are none.
inline std::string problemSummary(const std::vector<FileProblem>& problems,
                                  const std::string& what) {
    if (problems.empty()) return {};
    const ProblemCounts counts = countProblems(problems);
    std::string notes = counts.notedOnly
                            ? std::to_string(counts.notedOnly) + " 个已完成的文件需要留意"
                            : std::string();
    if (counts.files == 0) return notes;
    std::string line = std::to_string(counts.files) + " 个文件" + what;
    const std::string after = counts.notedOnly ? "；" + notes : std::string();
    if (counts.byKind[1] == 0 && counts.byKind[2] == 0) return line + after;
    std::string parts;
    auto add = [&parts](int n, const char* text) {
        if (n == 0) return;
        if (!parts.empty()) parts += "，";
        parts += std::to_string(n) + text;
    };
    add(counts.byKind[0], " 个出错");
    add(counts.byKind[1], " 个被停止中断");
    add(counts.byKind[2], " 个未开始");
    return line + "：" + parts + after;
}

}  // namespace kestrow
