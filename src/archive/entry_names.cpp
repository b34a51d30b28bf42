#include "archive/entry_names.h"

#include <archive.h>
#include <archive_entry.h>

#include <algorithm>

#include "archive/libarchive_reader.h"
#include "archive/volumes.h"
#include "archive/zip_reader.h"
#include "services/fs.h"

namespace kestrow::archive {

namespace {

using install::Finding;
using install::Grade;

#ifdef _WIN32
// The system the package is extracted on ignores case and fails names
// Windows cannot hold.
constexpr bool kWindows = true;
#else
constexpr bool kWindows = false;
#endif

bool isLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// The parts of a name between "/", empty ones left out.
std::vector<std::string> partsOf(const std::string& name) {
    std::vector<std::string> parts;
    std::size_t start = 0;
    while (start <= name.size()) {
        std::size_t end = name.find('/', start);
        if (end == std::string::npos) end = name.size();
        if (end > start) parts.push_back(name.substr(start, end - start));
        start = end + 1;
    }
    return parts;
}

// Why the name is a path on some system, "" when it is none.
std::string pathReason(const std::string& name) {
    if (name.find('\0') != std::string::npos) return "含有空字符，系统只会读到它前面的部分";
    if (name.rfind("\\\\", 0) == 0) return "是网络路径";
    if (name[0] == '/' || name[0] == '\\') return "是绝对路径";
    if (name.size() > 1 && isLetter(name[0]) && name[1] == ':') return "带有盘符";
    if (name.find('\\') != std::string::npos) return "含有反斜杠，Windows 把它当作路径分隔符";
    for (const auto& part : partsOf(name))
        if (part == "." || part == "..") return "含有“.”或“..”";
    return {};
}

bool isDeviceName(const std::string& part) {
    // The part before its first dot, trailing spaces dropped: "nul.txt" and
    // "CON " name the device too.
    std::string stem = fs::upper(part.substr(0, part.find('.')));
    while (!stem.empty() && stem.back() == ' ') stem.pop_back();
    if (stem == "CON" || stem == "PRN" || stem == "AUX" || stem == "NUL") return true;
    return stem.size() == 4 && (stem.compare(0, 3, "COM") == 0 || stem.compare(0, 3, "LPT") == 0) &&
           stem[3] >= '1' && stem[3] <= '9';
}

// What the handheld's memory card and Windows make of a plain name's parts:
// an error for characters the card cannot hold, Windows' own limits graded
// by the system extracted on.
std::optional<Finding> holdableFinding(const std::vector<std::string>& parts,
                                       const std::string& shown) {
    std::optional<Finding> windows;
    for (const auto& part : parts) {
        const bool badChar = std::any_of(part.begin(), part.end(), [](char c) {
            const auto u = static_cast<unsigned char>(c);
            return u < 0x20 || u == 0x7F ||
                   std::string_view(":*?\"<>|").find(c) != std::string::npos;
        });
        if (badChar)
            return Finding{Grade::Error,
                           "掌机存储卡和 Windows 都不能使用这个名称（含有 : * ? \" < > | "
                           "或控制字符）：" +
                               shown};
        const Grade grade = kWindows ? Grade::Error : Grade::Warning;
        if (!windows && (part.back() == '.' || part.back() == ' '))
            windows = Finding{grade, "Windows 不能使用这个名称（末尾有空格或句点）：" + shown};
        else if (!windows && isDeviceName(part))
            windows = Finding{grade, "Windows 不能使用这个名称（是设备名）：" + shown};
    }
    return windows;
}

}  // namespace

std::string shownEntryName(const std::string& name) {
    std::string shown = name;
    for (char& c : shown)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = '?';
    return shown;
}

std::optional<Finding> EntryNameRule::judge(const std::string& raw, bool folder) {
    std::string name = raw;
    // A folder entry's own "/" at its end.
    if (folder)
        while (name.size() > 1 && name.back() == '/') name.pop_back();
    const std::string shown = shownEntryName(name);
    // libarchive gives no name it could not convert.
    if (name.empty())
        return Finding{Grade::Error,
                       "压缩包中有条目的名称无法读出（编码不对），不知道该写成哪个文件"};
    if (const std::string why = pathReason(name); !why.empty())
        return Finding{Grade::Error, "不安全的条目名：" + shown + "（" + why + "）"};
    const std::vector<std::string> parts = partsOf(name);
    std::optional<Finding> holdable = holdableFinding(parts, shown);
    if (holdable && holdable->grade == Grade::Error) return holdable;

    // The name made plain, and every folder it lies in.
    std::string path;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        path += (i ? "/" : "") + parts[i];
        const bool isFolder = folder || i + 1 < parts.size();
        auto [it, added] = plain_.emplace(path, isFolder);
        if (added) continue;
        if (isFolder && it->second) continue;  // one folder met again
        if (isFolder != it->second || !isFolder)
            return Finding{Grade::Error, isFolder != it->second
                                             ? "条目既是文件又是文件夹：" + shownEntryName(path)
                                             : "压缩包中有两个条目写到同一个文件：" + shown};
    }
    if (!folder) {
        auto [it, added] = folded_.emplace(fs::upper(path), path);
        if (!added && it->second != path) {
            const std::string both = shownEntryName(it->second) + " 和 " + shown;
            if (kWindows)
                return Finding{Grade::Error,
                               "压缩包中有两个只有大小写不同的条目，会写到同一个文件：" + both};
            if (!holdable)
                holdable =
                    Finding{Grade::Warning,
                            "压缩包中有两个只有大小写不同的条目，在掌机存储卡上会互相覆盖：" +
                                both};
        }
    }
    return holdable;
}

void EntryNameRule::keep(const Finding& f) {
    if (texts_.insert(f.text).second) findings_.push_back(f);
}

std::optional<Finding> EntryNameRule::add(const std::string& name, bool folder) {
    std::optional<Finding> f = judge(name, folder);
    if (f) keep(*f);
    return f;
}

std::vector<Finding> EntryNameRule::findings() const {
    std::vector<Finding> out = findings_;
    std::stable_sort(out.begin(), out.end(), [](const Finding& x, const Finding& y) {
        return static_cast<int>(x.grade) < static_cast<int>(y.grade);
    });
    return out;
}

std::string EntryNameRule::firstError() const {
    for (const auto& f : findings_)
        if (f.grade == Grade::Error) return f.text;
    return {};
}

std::string entryNameError(const std::string& path) {
    EntryNameRule rule;
    if (zip::readAsZip(path)) {
        auto opened = zip::ZipArchive::open(path);
        if (!opened) return {};
        const auto& entries = opened->directory().entries;
        for (std::size_t i = 0; i < entries.size(); ++i) {
            const auto f = rule.add(opened->utf8Name(i), zip::isFolderEntry(entries[i]));
            if (f && f->grade == Grade::Error) return f->text;
        }
        return {};
    }
    const VolumeSet set = volumeSet(path);
    detail::ReaderPtr a = detail::openArchive(set.files, nullptr, 64 << 10);
    if (!a) return {};
    int failures = 0;
    for (;;) {
        struct archive_entry* e = nullptr;
        const auto header = detail::nextHeader(a.get(), &e, failures, [](const std::string&) {});
        if (header != detail::Header::Entry) return {};
        if (!e) continue;
        const auto f = rule.add(detail::entryPath(e), archive_entry_filetype(e) == AE_IFDIR);
        if (f && f->grade == Grade::Error) return f->text;
    }
}

}  // namespace kestrow::archive
