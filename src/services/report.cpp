#include "services/report.h"

#include <fstream>

#include "services/fs.h"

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
    const std::string text = csv(rows);
    const std::string work = path + ".kestrow-part";
    {
        std::ofstream out(fs::toPath(work), std::ios::binary | std::ios::trunc);
        out.write(text.data(), static_cast<std::streamsize>(text.size()));
        out.flush();
        if (!out) {
            out.close();
            fs::removeFile(work);
            return "无法写入 " + path;
        }
    }
    if (!fs::rename(work, path)) {
        fs::removeFile(work);
        return "无法写入 " + path;
    }
    return {};
}

}  // namespace kestrow::report
