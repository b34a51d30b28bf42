#include "services/report.h"

#include "platform/path_rules.h"
#include "services/manifest.h"
#include "services/text_file.h"

namespace kestrow::report {

const std::vector<std::string> kColumns = {"路径",         "TITLE_ID", "TITLE", "类别", "APP_VER",
                                           "大小（字节）", "结果",     "步骤",  "原因", "SHA-256"};

std::string field(const std::string& text) {
    if (text.find_first_of(",\"\r\n") == std::string::npos) return text;
    std::string out = "\"";
    for (char c : text) {
        if (c == '"') out.push_back('"');
        out.push_back(c);
    }
    return out + "\"";
}

FileProblems problemsOf(const std::string& file, const std::vector<FileProblem>& problems) {
    FileProblems found;
    for (const auto& p : problems) {
        if (p.file != file) continue;
        found.reasons += (found.reasons.empty() ? "" : "；") + p.step + "：" + p.reason;
        if (p.note) continue;
        if (found.failures.empty()) found.step = p.step;
        found.failures.push_back(&p);
    }
    return found;
}

void addHashes(std::vector<Row>& rows, const std::vector<std::string>& files) {
    const auto hashes = manifest::hashFiles(files);
    for (std::size_t i = 0; i < hashes.size() && i < rows.size(); ++i)
        rows[i].sha256 = hashes[i].value_or("");
}

void addUnstartedRows(std::vector<Row>& rows, const std::vector<FileProblem>& problems,
                      const std::set<std::string>& started) {
    for (const auto& p : problems) {
        if (started.count(p.file)) continue;
        Row r;
        r.path = p.file;
        r.outcome = p.step == kNotStartedStep ? "未开始" : "未处理";
        r.step = p.step;
        r.reasons = p.reason;
        rows.push_back(std::move(r));
    }
}

std::string csv(const std::vector<Row>& rows) {
    std::string text = "\xEF\xBB\xBF";
    auto add = [&text](const std::vector<std::string>& fields) {
        for (std::size_t i = 0; i < fields.size(); ++i) text += (i ? "," : "") + field(fields[i]);
        text += "\r\n";
    };
    add(kColumns);
    for (const auto& r : rows)
        add({platform::displayPath(r.path), r.titleId, r.title, r.category, r.appVer, r.size,
             platform::displayPath(r.outcome), r.step, r.reasons, r.sha256});
    return text;
}

std::string write(const std::string& path, const std::vector<Row>& rows) {
    return textfile::writeWhole(path, csv(rows)) ? std::string() : "无法写入 " + path;
}

}  // namespace kestrow::report
