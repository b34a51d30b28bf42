#include "services/report.h"

#include <string_view>

#include "platform/path_rules.h"
#include "services/file_hash.h"
#include "services/text_file.h"

namespace kestrow::report {

std::string field(const std::string& text) {
    // A spreadsheet runs a cell that begins with one of these as a formula
    // (=HYPERLINK(...) in a package's name or a TITLE): a leading ' makes
    // it text, which the program shows as typed.
    const bool formula =
        !text.empty() && std::string_view("=+-@\t\r").find(text.front()) != std::string_view::npos;
    std::string cell = formula ? "'" + text : text;
    if (cell.find_first_of(",\"\r\n") == std::string::npos) return cell;
    std::string out = "\"";
    for (char c : cell) {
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
        // Must stand before the push_back: failures is empty only at the first failure, so later
        // ones leave step alone. Notes have already been skipped and add to reasons only.
        if (found.failures.empty()) found.step = p.step;
        // These pointers lead into the caller's problems vector, which must outlive the result and
        // not be changed meanwhile.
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
        // A note on a file the batch did not take (one a killed run left,
        // put right before this one walked) is no failure.
        r.outcome = p.note ? "需要留意" : p.step == kNotStartedStep ? "未开始" : "未处理";
        r.step = p.note ? "" : p.step;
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
    return textfile::writeWhole(path, csv(rows)) ? std::string()
                                                 : "无法写入 " + platform::displayPath(path);
}

}  // namespace kestrow::report
