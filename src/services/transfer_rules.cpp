#include "services/transfer_rules.h"

#include <cstdio>

#include "services/fs.h"

namespace kestrow::install {

namespace {

// At most this many names in one finding; the rest are counted.
constexpr std::size_t kNamesShown = 3;

std::string listed(const std::vector<std::string>& names) {
    std::string text;
    for (std::size_t i = 0; i < names.size() && i < kNamesShown; ++i)
        text += (i ? "、" : "") + names[i];
    if (names.size() > kNamesShown) text += " 等 " + std::to_string(names.size()) + " 个";
    return text;
}

bool hiddenPath(const std::string& name) {
    for (std::size_t at = 0; at < name.size();) {
        if (name[at] == '.') return true;
        const std::size_t slash = name.find('/', at);
        if (slash == std::string::npos) break;
        at = slash + 1;
    }
    return false;
}

void walk(const std::string& folder, const std::string& below, std::vector<ItemFile>& out) {
    for (const auto& file : fs::listFiles(folder))
        out.push_back({below + fs::fileName(file), fs::fileSize(file).value_or(0)});
    for (const auto& sub : fs::listFolders(folder)) walk(sub, below + fs::fileName(sub) + "/", out);
}

}  // namespace

std::string gigabytes(std::uint64_t bytes) {
    char text[32];
    std::snprintf(text, sizeof text, "%.1f GB", static_cast<double>(bytes) / (1u << 30));
    return text;
}

std::string noRoomForLargeFile(const std::string& name, std::uint64_t size) {
    return "psp存档目录在 FAT32 文件系统上，存不下 4 GB 以上的文件：" + name + "（" +
           gigabytes(size) + "）";
}

std::vector<const ItemFile*> filesOf4GiB(const std::vector<ItemFile>& files) {
    std::vector<const ItemFile*> large;
    for (const auto& f : files)
        if (f.size >= kTransferLimit) large.push_back(&f);
    return large;
}

std::vector<Finding> transferFindings(const std::vector<ItemFile>& files) {
    std::vector<Finding> findings;
    std::vector<std::string> large;
    for (const ItemFile* f : filesOf4GiB(files))
        large.push_back(f->name + "（" + gigabytes(f->size) + "）");
    if (!large.empty())
        findings.push_back(
            {Grade::Error, "内容管理助手无法传输 4 GB 以上的文件：" + listed(large)});

    std::vector<std::string> hidden;
    for (const auto& f : files)
        if (hiddenPath(f.name)) hidden.push_back(f.name);
    if (!hidden.empty())
        findings.push_back(
            {Grade::Warning, "隐藏文件不会被内容管理助手传输到掌机：" + listed(hidden)});
    return findings;
}

std::vector<ItemFile> filesBelow(const std::string& folder) {
    std::vector<ItemFile> files;
    walk(folder, "", files);
    return files;
}

}  // namespace kestrow::install
