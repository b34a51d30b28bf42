#include "services/manifest.h"

#include <algorithm>
#include <map>
#include <set>
#include <vector>

#include "platform/files.h"
#include "platform/path_rules.h"
#include "services/fs.h"
#include "services/text_file.h"

namespace kestrow::manifest {

namespace {

// A hex digit of either case: sha256sum writes lower case, other tools upper.
bool isHexDigit(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// Hashes are compared as plain text in verify, so parsed ones are brought to one case first.
std::string lowered(std::string_view hex) {
    std::string s(hex);
    for (char& c : s)
        if (c >= 'A' && c <= 'F') c = static_cast<char>(c - 'A' + 'a');
    return s;
}

// The path of an escaped line back: "\\" "\n" "\r"; nullopt for another escape.
std::optional<std::string> unescaped(std::string_view path) {
    std::string out;
    for (std::size_t i = 0; i < path.size(); ++i) {
        if (path[i] != '\\') {
            out.push_back(path[i]);
            continue;
        }
        // Steps on to the character after the backslash; a backslash that ends the path has none
        // and makes the line invalid.
        if (++i == path.size()) return std::nullopt;
        switch (path[i]) {
            case '\\': out.push_back('\\'); break;
            case 'n': out.push_back('\n'); break;
            case 'r': out.push_back('\r'); break;
            default: return std::nullopt;
        }
    }
    return out;
}

bool stopped(const Job& job) { return job.stop && job.stop->load(std::memory_order_relaxed); }

// The top folder of a relative path ("GAME" of "GAME/GAME/eboot.bin"); ""
// for a file at the top.
std::string topOf(const std::string& rel) {
    const auto slash = rel.find('/');
    return slash == std::string::npos ? std::string() : rel.substr(0, slash);
}

// Whether the paths below a folder lie within it once their links are
// followed. A plain file (no link) lies where its folder lies, and the
// folders of a copy are few: each is resolved once, not once per file (each
// resolution looks at every part of the path, which costs under Wine).
class Within {
public:
    explicit Within(const std::string& folder) : folder_(folder) {}
    bool operator()(const std::string& path) {
        const auto slash = path.rfind('/');
        if (slash == std::string::npos || slash < folder_.size() ||
            platform::files::kindOf(path, false) != platform::files::FileInfo::Kind::Regular)
            return fs::liesWithin(folder_, path);
        const auto [it, fresh] = folders_.try_emplace(path.substr(0, slash), false);
        if (fresh) it->second = fs::liesWithin(folder_, it->first);
        return it->second;
    }

private:
    const std::string& folder_;
    std::map<std::string, bool> folders_;
};

// The separators of a path on this system: a backslash is one on Windows,
// a character of a name elsewhere.
#ifdef _WIN32
constexpr const char* kSeparators = "/\\";
#else
constexpr const char* kSeparators = "/";
#endif

// The entry's path with its "." parts left out, "/" between its parts;
// nullopt when it leads out of the folder it is read in by its text: a ".."
// part, a leading separator (an absolute or UNC path) or, on Windows, a
// drive ("C:x", "C:\\x").
std::optional<std::string> insidePath(const std::string& path) {
    if (path.empty() || std::string_view(kSeparators).find(path.front()) != std::string_view::npos)
        return std::nullopt;
#ifdef _WIN32
    if (path.size() >= 2 && path[1] == ':') return std::nullopt;
#endif
    std::string out;
    std::size_t start = 0;
    for (;;) {
        const std::size_t end = path.find_first_of(kSeparators, start);
        const std::string part = path.substr(start, end == std::string::npos ? end : end - start);
        if (part == "..") return std::nullopt;
        if (!part.empty() && part != ".") out += (out.empty() ? "" : "/") + part;
        if (end == std::string::npos) break;
        start = end + 1;
    }
    if (out.empty()) return std::nullopt;
    return out;
}

void walk(const std::string& folder, std::vector<std::string>& out) {
    for (const auto& file : fs::listFiles(folder))
        if (fs::passOverReason(file).empty()) out.push_back(file);
    // listFolders is called without a visited set, so links to folders are not entered and a link
    // loop cannot make the recursion endless.
    for (const auto& sub : fs::listFolders(folder)) walk(sub, out);
}

}  // namespace

std::string lineOf(const Entry& e) {
    // One special character switches the whole line to escaped form, marked by a leading
    // backslash. A raw line break in a path would otherwise split the entry in two when parse
    // reads it.
    const bool escape = e.path.find_first_of("\\\n\r") != std::string::npos;
    std::string line = escape ? "\\" : "";
    line += e.hash + "  ";
    for (char c : e.path) {
        if (!escape) {
            line.push_back(c);
            continue;
        }
        if (c == '\\')
            line += "\\\\";
        else if (c == '\n')
            line += "\\n";
        else if (c == '\r')
            line += "\\r";
        else
            line.push_back(c);
    }
    return line;
}

Parsed parse(std::string_view text) {
    Parsed out;
    std::size_t number = 0;
    while (!text.empty()) {
        const auto end = text.find('\n');
        std::string_view line = text.substr(0, end);
        text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
        // Blank lines are counted too, so the number in an error matches what a text editor shows.
        ++number;
        // Accepts manifests with CRLF ends. A path that itself ends in a carriage return survives,
        // since lineOf writes that as an escape.
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (line.empty()) continue;
        const bool escaped = line.front() == '\\';
        if (escaped) line.remove_prefix(1);
        std::optional<std::string> path;
        // The layout is 64 hex digits, a space, then a space or "*" (sha256sum's text and binary
        // marks), so the path starts at 66 and must have at least one character. The length test
        // comes first because it guards the indexes.
        if (line.size() > 66 && std::all_of(line.begin(), line.begin() + 64, isHexDigit) &&
            line[64] == ' ' && (line[65] == ' ' || line[65] == '*')) {
            const std::string_view name = line.substr(66);
            path = escaped ? unescaped(name) : std::optional<std::string>(std::string(name));
        }
        if (!path || path->empty()) {
            // A bad line is recorded and skipped; later lines are still read, so a result can hold
            // both entries and errors.
            out.errors.push_back("第 " + std::to_string(number) + " 行格式不对");
            continue;
        }
        out.entries.push_back({lowered(line.substr(0, 64)), std::move(*path)});
    }
    return out;
}

Parsed load(const std::string& path) {
    const auto text = fs::isFile(path) ? textfile::readBytes(path) : std::nullopt;
    if (!text) return {{}, {"无法读取清单 " + platform::displayPath(path)}};
    Parsed parsed = parse(*text);
    for (auto& e : parsed.errors) e = platform::displayPath(path) + ": " + e;
    if (parsed.entries.empty())
        parsed.errors.push_back(platform::displayPath(path) + " 中没有文件");
    return parsed;
}

std::uint64_t bytesToRead(const std::string& folder, const std::vector<Entry>& entries) {
    std::uint64_t total = 0;
    Within within(folder);
    for (const auto& e : entries) {
        const auto rel = insidePath(e.path);
        if (!rel || !within(folder + "/" + *rel)) continue;
        total += fs::fileSize(folder + "/" + *rel).value_or(0);
    }
    return total;
}

std::vector<report::Row> reportRows(const std::string& folder, const Verdict& v) {
    std::vector<report::Row> rows;
    auto add = [&](const std::vector<std::string>& paths, const char* what, bool inside) {
        for (const auto& p : paths) {
            report::Row r;
            // An entry outside is named as the manifest wrote it.
            r.path = inside ? folder + "/" + p : p;
            // Nothing outside the folder is looked at, not even its size.
            if (auto size = inside ? fs::fileSize(r.path) : std::nullopt)
                r.size = std::to_string(*size);
            r.outcome = what;
            rows.push_back(std::move(r));
        }
    };
    add(v.missing, "缺少", true);
    add(v.changed, "不一致", true);
    add(v.unreadable, "无法读取", true);
    add(v.extra, "不在清单中", true);
    add(v.outside, kOutsideFolder, false);
    return rows;
}

std::vector<std::string> filesBelow(const std::string& folder) {
    std::vector<std::string> out;
    walk(folder, out);
    return out;
}

Written write(const std::string& root, const std::vector<std::string>& folders,
              const std::string& manifestPath, const Job& job) {
    Written result;
    std::vector<std::string> files;
    for (const auto& folder : folders) walk(folder, files);
    std::vector<Entry> entries;
    for (const auto& f : files) {
        if (f.size() <= root.size() + 1 || f.compare(0, root.size(), root) != 0 ||
            f[root.size()] != '/') {
            result.error =
                platform::displayPath(f) + " 不在 " + platform::displayPath(root) + " 中";
            return result;
        }
        entries.push_back({{}, f.substr(root.size() + 1)});
    }
    const auto hashes = hashFiles(files, job);
    for (std::size_t i = 0; i < files.size(); ++i) {
        if (!hashes[i]) {
            result.error = stopped(job) ? "已停止" : "无法读取 " + platform::displayPath(files[i]);
            return result;
        }
        entries[i].hash = *hashes[i];
    }
    std::sort(entries.begin(), entries.end(),
              [](const Entry& x, const Entry& y) { return x.path < y.path; });
    std::string text;
    for (const auto& e : entries) text += lineOf(e) + "\n";
    if (!textfile::writeWhole(manifestPath, text)) {
        result.error = "无法写入 " + platform::displayPath(manifestPath);
        return result;
    }
    result.ok = true;
    result.files = entries.size();
    return result;
}

namespace {

// The files below the top folders of folder that are not named; a top
// folder that is a link out of folder is not listed.
std::vector<std::string> notNamed(const std::string& folder, const std::set<std::string>& tops,
                                  const std::set<std::string>& named) {
    std::vector<std::string> extra;
    for (const auto& top : tops) {
        if (top.empty() || !fs::liesWithin(folder, folder + "/" + top)) continue;
        for (const auto& f : filesBelow(folder + "/" + top)) {
            const std::string rel = f.substr(folder.size() + 1);
            if (!named.count(rel)) extra.push_back(rel);
        }
    }
    return extra;
}

}  // namespace

Verdict verify(const std::string& folder, const std::vector<Entry>& entries, const Job& job) {
    Verdict v;
    std::vector<std::string> files;
    std::vector<const Entry*> wanted;
    std::set<std::string> named, tops;
    Within within(folder);
    for (const auto& e : entries) {
        // Nothing outside the folder is read: an entry that leads out by
        // its text or through a link is listed, never opened.
        const auto rel = insidePath(e.path);
        const std::string path = folder + "/" + rel.value_or("");
        if (rel) named.insert(*rel);  // listed once, not also as not in the manifest
        if (!rel || !within(path)) {
            v.outside.push_back(e.path);
            continue;
        }
        tops.insert(topOf(*rel));
        // Only regular files are read: a FIFO in the copy cannot hold the
        // check up.
        if (!fs::exists(path)) {
            v.missing.push_back(e.path);
        } else if (!fs::passOverReason(path).empty() || fs::isDir(path)) {
            v.unreadable.push_back(e.path);
        } else {
            files.push_back(path);
            wanted.push_back(&e);
        }
    }
    const auto hashes = hashFiles(files, job);
    if (stopped(job)) {
        v.stopped = true;
        return v;
    }
    for (std::size_t i = 0; i < files.size(); ++i) {
        if (!hashes[i])
            v.unreadable.push_back(wanted[i]->path);
        else if (*hashes[i] != wanted[i]->hash)
            v.changed.push_back(wanted[i]->path);
        else
            ++v.checked;
    }
    v.extra = notNamed(folder, tops, named);
    return v;
}

std::string summaryLine(const Verdict& v) {
    std::string line = std::to_string(v.checked) + " 个文件校验一致";
    auto add = [&line](std::size_t n, const char* what) {
        if (n) line += "，" + std::string(what) + " " + std::to_string(n) + " 个";
    };
    add(v.missing.size(), "缺少");
    add(v.changed.size(), "不一致");
    add(v.extra.size(), "多出");
    add(v.unreadable.size(), "无法读取");
    add(v.outside.size(), "不在目录中");
    return v.stopped ? "已停止：" + line : line;
}

}  // namespace kestrow::manifest
