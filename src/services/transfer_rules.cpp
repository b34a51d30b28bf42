#include "services/transfer_rules.h"

#include <algorithm>
#include <cstdio>
#include <optional>

#include "platform/files.h"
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

namespace files = platform::files;

// The files of the open folder dir and of its folders, by their paths below
// it (below before each): its files first, then each folder's, in the byte
// order of their names. Each name is looked up in its own folder, opened
// once (the package just extracted has 100,000 files). A link is listed as
// a file of what it leads to, never followed into a folder.
void walk(int dir, const std::string& below, std::vector<ItemFile>& out) {
    std::vector<std::string> names;
    if (!files::listAt(dir, names)) return;
    std::sort(names.begin(), names.end());
    std::vector<std::string> folders;
    for (auto& name : names) {
        std::optional<files::FileInfo> st = files::infoAt(dir, name, false);
        if (st && st->folder()) {
            folders.push_back(std::move(name));
            continue;
        }
        if (st && st->link()) {
            st = files::infoAt(dir, name, true);
            if (st && st->folder()) continue;
        }
        out.push_back({below + name, st && st->regular() ? st->size : 0});
    }
    for (const auto& name : folders) {
        const int sub = files::openFolderAt(dir, name);
        if (sub < 0) continue;
        walk(sub, below + name + "/", out);
        files::close(sub);
    }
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
    std::vector<ItemFile> found;
    const int dir = files::openFolder(folder);
    if (dir < 0) return found;
    walk(dir, "", found);
    files::close(dir);
    return found;
}

}  // namespace kestrow::install
