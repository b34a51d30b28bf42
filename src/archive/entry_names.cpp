#include "archive/entry_names.h"

#include <archive.h>
#include <archive_entry.h>

#include <algorithm>

#include "archive/libarchive_reader.h"
#include "archive/rar_headers.h"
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
    // A "." or ".." between separators (or the name's ends).
    for (std::size_t at = name.find('.'); at != std::string::npos; at = name.find('.', at + 1)) {
        const std::size_t end = at + 1 < name.size() && name[at + 1] == '.' ? at + 2 : at + 1;
        if ((at == 0 || name[at - 1] == '/') && (end == name.size() || name[end] == '/'))
            return "含有“.”或“..”";
    }
    return {};
}

bool isDeviceName(const std::string& part) {
    // Every device name begins with one of these letters: most names are
    // passed at once.
    if (std::string_view("CcPpAaNnLl").find(part[0]) == std::string_view::npos) return false;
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
            switch (c) {
                case ':':
                case '*':
                case '?':
                case '"':
                case '<':
                case '>':
                case '|':
                case '\x7F': return true;
                default: return static_cast<unsigned char>(c) < 0x20;
            }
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

    lastCase_.clear();
    if (auto clash = plainClash(parts, folder, shown)) return clash;
    if (folder) return holdable;
    auto caseClash = caseOnlyClash(parts, shown);
    if (caseClash && (caseClash->grade == Grade::Error || !holdable)) return caseClash;
    return holdable;
}

std::optional<Finding> EntryNameRule::plainClash(const std::vector<std::string>& parts, bool folder,
                                                 const std::string& shown) {
    // The name made plain, and every folder it lies in (by its upper case,
    // with the spelling first met); the folders of the entry before
    // (archives list a folder's files together) were noted already.
    std::string path;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        path += (i ? "/" : "") + parts[i];
        const bool isFolder = folder || i + 1 < parts.size();
        if (isFolder && !folder && lastFolder_.size() >= path.size() &&
            lastFolder_.compare(0, path.size(), path) == 0 &&
            (lastFolder_.size() == path.size() || lastFolder_[path.size()] == '/'))
            continue;
        bool added = false;
        const Seen& seen = find(path, fs::upper(path), isFolder, added);
        if (added || (isFolder && seen.folder)) continue;  // new, or a folder met again
        if (isFolder != seen.folder)
            return Finding{Grade::Error, "条目既是文件又是文件夹：" + shownEntryName(path)};
        const std::string_view spelling(spellings_.data() + seen.at, seen.size);
        if (spelling == path)
            return Finding{Grade::Error, "压缩包中有两个条目写到同一个文件：" + shown};
        lastCase_ = std::string(spelling);  // a file whose name differs only in case
    }
    const std::size_t slash = path.rfind('/');
    lastFolder_ = folder ? path : path.substr(0, slash == std::string::npos ? 0 : slash);
    return std::nullopt;
}

std::optional<Finding> EntryNameRule::caseOnlyClash(const std::vector<std::string>&,
                                                    const std::string& shown) {
    if (lastCase_.empty()) return std::nullopt;
    const std::string both = shownEntryName(lastCase_) + " 和 " + shown;
    lastCase_.clear();
    if (kWindows)
        return Finding{Grade::Error,
                       "压缩包中有两个只有大小写不同的条目，会写到同一个文件：" + both};
    return Finding{Grade::Warning,
                   "压缩包中有两个只有大小写不同的条目，在掌机存储卡上会互相覆盖：" + both};
}

void EntryNameRule::reserve(std::size_t entries, std::size_t nameBytes) {
    seen_.reserve(entries);
    // Names in code page 936 grow by half as UTF-8; folders met are kept
    // besides the files' paths.
    spellings_.reserve(nameBytes + nameBytes / 2);
    while (slots_.size() < 2 * entries) grow();
}

void EntryNameRule::grow() {
    std::vector<std::uint32_t> slots(std::max<std::size_t>(64, slots_.size() * 2), 0);
    const std::size_t mask = slots.size() - 1;
    for (std::size_t i = 0; i < seen_.size(); ++i) {
        std::size_t s = seen_[i].hash & mask;
        while (slots[s] != 0) s = (s + 1) & mask;
        slots[s] = static_cast<std::uint32_t>(i + 1);
    }
    slots_ = std::move(slots);
}

EntryNameRule::Seen& EntryNameRule::find(const std::string& path, const std::string& upper,
                                         bool folder, bool& added) {
    if (2 * (seen_.size() + 1) > slots_.size()) grow();
    const std::uint64_t hash = std::hash<std::string>{}(upper);
    const std::size_t mask = slots_.size() - 1;
    std::size_t s = hash & mask;
    for (; slots_[s] != 0; s = (s + 1) & mask) {
        Seen& seen = seen_[slots_[s] - 1];
        if (seen.hash == hash &&
            fs::upper(std::string_view(spellings_.data() + seen.at, seen.size)) == upper) {
            added = false;
            return seen;
        }
    }
    added = true;
    seen_.push_back({hash, static_cast<std::uint32_t>(spellings_.size()),
                     static_cast<std::uint32_t>(path.size()), folder});
    spellings_ += path;
    slots_[s] = static_cast<std::uint32_t>(seen_.size());
    return seen_.back();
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

namespace {

// The first error of the rule over the names of a ZIP's directory.
std::string zipNameError(const std::string& path) {
    auto opened = zip::ZipArchive::open(path);
    if (!opened) return {};
    const auto& entries = opened->directory().entries;
    EntryNameRule rule;
    rule.reserve(entries.size(), zip::nameBytes(opened->directory()));
    for (std::size_t i = 0; i < entries.size(); ++i)
        if (const auto f = rule.add(opened->utf8Name(i), zip::isFolderEntry(entries[i]));
            f && f->grade == Grade::Error)
            return f->text;
    return {};
}

// The same over the files of a RAR's header walk.
std::string rarNameError(const RarHeaders& headers) {
    EntryNameRule rule;
    for (const RarFile& file : headers.files)
        if (const auto f = rule.add(file.name, file.folder); f && f->grade == Grade::Error)
            return f->text;
    return {};
}

// The same over the entries libarchive lists.
std::string libraryNameError(const std::vector<std::string>& volumes) {
    detail::ReaderPtr a = detail::openArchive(volumes, nullptr, 64 << 10);
    if (!a) return {};
    EntryNameRule rule;
    int failures = 0;
    struct archive_entry* e = nullptr;
    while (detail::nextHeader(a.get(), &e, failures, [](const std::string&) {}) ==
           detail::Header::Entry) {
        if (!e) continue;
        if (const auto f = rule.add(detail::entryPath(e), archive_entry_filetype(e) == AE_IFDIR);
            f && f->grade == Grade::Error)
            return f->text;
    }
    return {};
}

}  // namespace

std::string entryNameError(const std::string& path) {
    if (zip::readAsZip(path)) return zipNameError(path);
    const VolumeSet set = volumeSet(path);
    // A RAR's names from the header walk, when it read every header:
    // libarchive would unpack a solid archive to pass its data over.
    const RarHeaders headers = readRarHeaders(set.files);
    if (headers.rar && headers.stopped.empty()) return rarNameError(headers);
    return libraryNameError(set.files);
}

}  // namespace kestrow::archive
