#include "services/report.h"

#include "platform/path_rules.h"
#include "services/file_hash.h"
#include "services/text_file.h"

namespace kestrow::report {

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
    std::vector<std::string> wanted;
    std::vector<std::size_t> at;
    for (std::size_t i = 0; i < files.size() && i < rows.size(); ++i)
        if (!files[i].empty()) {
            wanted.push_back(files[i]);
            at.push_back(i);
        }
    const auto hashes = filehash::hashFiles(wanted);
    for (std::size_t k = 0; k < hashes.size(); ++k) rows[at[k]].sha256 = hashes[k].value_or("");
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
    for (const auto& c : kColumns) text += (&c == kColumns ? "" : ",") + field(c.name);
    text += "\r\n";
    for (const auto& r : rows) {
        for (const auto& c : kColumns)
            text += (&c == kColumns ? "" : ",") +
                    field(c.paths ? platform::displayPath(r.*c.field) : r.*c.field);
        text += "\r\n";
    }
    return text;
}

std::string write(const std::string& path, const std::vector<Row>& rows) {
    return textfile::writeWhole(path, csv(rows)) ? std::string() : "无法写入 " + path;
}

}  // namespace kestrow::report
