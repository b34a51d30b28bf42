#include "services/report.h"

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

std::string csv(const std::vector<Row>& rows) {
    std::string text = "\xEF\xBB\xBF";
    auto add = [&text](const std::vector<std::string>& fields) {
        for (std::size_t i = 0; i < fields.size(); ++i) text += (i ? "," : "") + field(fields[i]);
        text += "\r\n";
    };
    add(kColumns);
    for (const auto& r : rows)
        add({r.path, r.titleId, r.title, r.category, r.appVer, r.size, r.outcome, r.step, r.reasons,
             r.sha256});
    return text;
}

std::string write(const std::string& path, const std::vector<Row>& rows) {
    return textfile::writeWhole(path, csv(rows)) ? std::string() : "无法写入 " + path;
}

}  // namespace kestrow::report
