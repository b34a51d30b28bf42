// Finding and checking a ZIP's end records and central directory. Nothing a
// record says is believed until the other records agree with it: the end
// record must lie where ZIP readers look for it (the last 64 KiB + 22 bytes),
// the directory must fill exactly the room the end records give it, and the
// first entry's local header must be where the directory puts it. Bytes
// before the archive (a saved HTTP header, another archive) are allowed, as
// 7-Zip and unzip allow them: every offset then moves by their length.
#include <algorithm>
#include <numeric>

#include "archive/zip_format.h"
#include "archive/zip_reader.h"
#include "platform/text_codec.h"

namespace kestrow::archive::zip {

namespace {

constexpr std::size_t kEndLength = 22;
constexpr std::size_t kLocatorLength = 20;
constexpr std::size_t kEnd64Length = 56;
// Where ZIP readers (and the installer on the handheld) look for the end record.
constexpr std::uint64_t kSearchWindow = 0xFFFF + kEndLength;
// How far back an end record beyond that window is still looked for, to say
// why the file cannot be opened rather than that it is no ZIP.
constexpr std::uint64_t kFarSearch = 16ull << 20;
// A directory larger than this is not read (about a million entries).
constexpr std::uint64_t kMaxDirectory = 128ull << 20;

// The end record as found, and what the ZIP64 records change of it.
struct EndRecords {
    std::uint64_t at = 0;        // of the end record
    std::uint64_t begin = 0;     // where the end records begin (the ZIP64 record when there is one)
    std::uint64_t count = 0;     // entries in the directory
    std::uint64_t size = 0;      // bytes of the directory
    std::uint64_t offset = 0;    // of the directory, as written
    std::uint64_t trailing = 0;  // bytes after the end record and its comment
    std::string comment;
};

bool startsWith(const std::string& s, const char* prefix) { return s.rfind(prefix, 0) == 0; }

// What a file that holds no end record is, in the user's words.
std::string noEndRecordReason(int fd, std::uint64_t fileSize) {
    std::string head;
    readAt(fd, head, static_cast<std::size_t>(std::min<std::uint64_t>(fileSize, 512)), 0);
    if (fileSize == 0) return "文件为空";
    if (head.size() >= 4 && get32(bytes(head)) == kLocalSig)
        return "文件不完整（可能下载或复制中断）：找不到文件末尾记录";
    std::string lower;
    for (char c : head) lower += static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
    const std::size_t text = lower.find_first_not_of(" \t\r\n\xEF\xBB\xBF");
    if (text != std::string::npos &&
        (lower.compare(text, 5, "<!doc") == 0 || lower.compare(text, 5, "<html") == 0 ||
         lower.compare(text, 5, "http/") == 0))
        return "不是 ZIP 文件：内容是网页，可能下载到的是错误页面";
    if (startsWith(head, "Rar!\x1a\x07")) return "不是 ZIP 文件：这是 RAR 压缩包";
    if (startsWith(head, "7z\xBC\xAF\x27\x1C")) return "不是 ZIP 文件：这是 7z 压缩包";
    return "不是 ZIP 文件：找不到文件末尾记录";
}

// The last end-record signature in block (read at blockAt) whose record is
// whole inside the file; npos when none. cut is set when a signature was met
// whose record the file's end cuts off.
std::size_t lastEndRecord(const std::string& block, std::uint64_t blockAt, std::uint64_t fileSize,
                          bool& cut) {
    if (block.size() < 4) return std::string::npos;
    for (std::size_t i = block.size() - 4 + 1; i-- > 0;) {
        if (get32(bytes(block) + i) != kEndSig) continue;
        if (i + kEndLength > block.size()) {
            cut = true;
            continue;
        }
        const std::uint64_t end = blockAt + i + kEndLength + get16(bytes(block) + i + 20);
        if (end <= fileSize) return i;
        cut = true;
    }
    return std::string::npos;
}

// An end record farther from the file's end than readers look: the file has
// junk appended. Looked for only to name the fault.
bool endRecordFartherBack(int fd, std::uint64_t fileSize) {
    const std::uint64_t windowAt = fileSize - std::min(fileSize, kSearchWindow);
    std::uint64_t upTo = windowAt + 3;  // a signature may straddle the window's edge
    const std::uint64_t lowest = windowAt - std::min(windowAt, kFarSearch);
    constexpr std::size_t kChunk = 1 << 20;
    while (upTo > lowest) {
        const std::uint64_t at = std::max(lowest, upTo - std::min<std::uint64_t>(upTo, kChunk));
        std::string block;
        if (!readAt(fd, block, static_cast<std::size_t>(upTo - at), at)) return false;
        bool cut = false;
        if (lastEndRecord(block, at, fileSize, cut) != std::string::npos) return true;
        upTo = at + 3;
        if (at == lowest) break;
    }
    return false;
}

// Finds the end record within the search window; false with why set.
bool findEndRecord(int fd, std::uint64_t fileSize, EndRecords& end, std::string& why) {
    const std::uint64_t windowAt = fileSize - std::min(fileSize, kSearchWindow);
    std::string tail;
    if (!readAt(fd, tail, static_cast<std::size_t>(fileSize - windowAt), windowAt)) {
        why = "无法读取文件";
        return false;
    }
    bool cut = false;
    const std::size_t i = lastEndRecord(tail, windowAt, fileSize, cut);
    if (i == std::string::npos) {
        if (cut)
            why = "文件不完整（可能下载或复制中断）：文件末尾记录不完整";
        else if (endRecordFartherBack(fd, fileSize))
            why =
                "文件末尾有超过 64 KB 的多余数据，ZIP 读取程序找不到文件末尾记录，"
                "掌机上的安装程序无法打开此文件";
        else
            why = noEndRecordReason(fd, fileSize);
        return false;
    }
    const unsigned char* r = bytes(tail) + i;
    end.at = windowAt + i;
    end.begin = end.at;
    const std::uint16_t disk = get16(r + 4), cdDisk = get16(r + 6);
    if ((disk != 0 && disk != 0xFFFF) || (cdDisk != 0 && cdDisk != 0xFFFF)) {
        why = "这是分卷 ZIP 压缩包的一部分，不支持";
        return false;
    }
    if (get16(r + 8) != get16(r + 10)) {
        why = "文件末尾记录自相矛盾（条目数不一致）";
        return false;
    }
    end.count = get16(r + 10);
    end.size = get32(r + 12);
    end.offset = get32(r + 16);
    const std::size_t commentLen = get16(r + 20);
    end.comment = tail.substr(i + kEndLength, commentLen);
    end.trailing = fileSize - (end.at + kEndLength + commentLen);
    return true;
}

// A ZIP64 end record at `at`, read into end when it is one.
bool readEnd64At(int fd, std::uint64_t at, EndRecords& end) {
    std::string rec;
    if (!readAt(fd, rec, kEnd64Length, at) || get32(bytes(rec)) != kEnd64Sig) return false;
    if (get32(bytes(rec) + 16) != 0 || get32(bytes(rec) + 20) != 0) return false;
    if (get64(bytes(rec) + 24) != get64(bytes(rec) + 32)) return false;
    end.count = get64(bytes(rec) + 32);
    end.size = get64(bytes(rec) + 40);
    end.offset = get64(bytes(rec) + 48);
    end.begin = at;
    return true;
}

// The ZIP64 locator and record before the end record, when there are any.
bool readZip64Records(int fd, EndRecords& end, std::string& why) {
    const bool needs = end.count == 0xFFFF || end.size == kMax32 || end.offset == kMax32;
    std::string loc;
    const bool hasLocator = end.at >= kLocatorLength &&
                            readAt(fd, loc, kLocatorLength, end.at - kLocatorLength) &&
                            get32(bytes(loc)) == kEnd64LocatorSig;
    if (!hasLocator) {
        if (!needs) return true;
        why = "文件末尾记录不完整：缺少 ZIP64 记录";
        return false;
    }
    const std::uint64_t locatorAt = end.at - kLocatorLength;
    // Written where the locator says; with bytes before the archive, right
    // before the locator (where every writer puts it), moved by as many
    // bytes as the directory is: a locator that points elsewhere is
    // damaged, as 7-Zip finds it too.
    const std::uint64_t declared = get64(bytes(loc) + 8);
    if (declared + kEnd64Length <= locatorAt && readEnd64At(fd, declared, end)) return true;
    const std::uint64_t actual = locatorAt - std::min<std::uint64_t>(locatorAt, kEnd64Length);
    EndRecords moved = end;
    if (locatorAt >= kEnd64Length && actual > declared && readEnd64At(fd, actual, moved) &&
        moved.size <= actual && actual - moved.size >= moved.offset &&
        actual - moved.size - moved.offset == actual - declared) {
        end = moved;
        return true;
    }
    why = "文件末尾的 ZIP64 记录损坏或位置不对";
    return false;
}

// The central directory's bytes, read a window at a time: the directory of
// a package of 100,000 entries (10 MiB) is never in memory whole.
class DirectoryBytes {
public:
    DirectoryBytes(int fd, std::uint64_t at, std::uint64_t size) : fd_(fd), at_(at), size_(size) {}
    std::uint64_t size() const { return size_; }
    // The n bytes at pos (pos + n <= size()), valid until the next call;
    // nullptr when they cannot be read.
    const unsigned char* get(std::uint64_t pos, std::size_t n) {
        if (pos < windowAt_ || pos + n > windowAt_ + window_.size()) {
            const auto len = static_cast<std::size_t>(
                std::max<std::uint64_t>(n, std::min<std::uint64_t>(kWindow, size_ - pos)));
            if (!readAt(fd_, window_, len, at_ + pos)) {
                window_.clear();
                return nullptr;
            }
            windowAt_ = pos;
        }
        return bytes(window_) + (pos - windowAt_);
    }

private:
    static constexpr std::uint64_t kWindow = 1 << 20;
    int fd_;
    std::uint64_t at_, size_;
    std::string window_;
    std::uint64_t windowAt_ = 0;
};

// One central header at cd[i] into dir; its length, or 0 with why set.
std::size_t readCentralHeader(DirectoryBytes& cd, std::uint64_t i, CentralDirectory& dir,
                              std::string& why) {
    const std::size_t number = dir.entries.size();
    CentralEntry e;
    auto where = [number] { return "中央目录第 " + std::to_string(number + 1) + " 条记录"; };
    if (i + 46 > cd.size()) {
        why = where() + "不完整";
        return 0;
    }
    const unsigned char* h = cd.get(i, 46);
    if (!h) {
        why = "无法读取中央目录";
        return 0;
    }
    if (get32(h) != kCentralSig) {
        why = where() + "损坏";
        return 0;
    }
    e.versionMadeBy = get16(h + 4);
    e.versionNeeded = get16(h + 6);
    e.flags = get16(h + 8);
    e.method = get16(h + 10);
    e.dosTime = get16(h + 12);
    e.dosDate = get16(h + 14);
    e.crc = get32(h + 16);
    e.compressedSize = get32(h + 20);
    e.size = get32(h + 24);
    const std::size_t nameLen = get16(h + 28), extraLen = get16(h + 30), commentLen = get16(h + 32);
    const std::uint16_t diskStart = get16(h + 34);
    e.internalAttr = get16(h + 36);
    e.externalAttr = get32(h + 38);
    e.localOffset = get32(h + 42);
    if (i + 46 + nameLen + extraLen + commentLen > cd.size()) {
        why = where() + "不完整";
        return 0;
    }
    const std::size_t variable = nameLen + extraLen + commentLen;
    const unsigned char* rest = cd.get(i + 46, variable);
    if (!rest) {
        why = "无法读取中央目录";
        return 0;
    }
    const std::string_view record(reinterpret_cast<const char*>(rest), variable);
    std::string z64, extra;
    splitExtra(record.substr(nameLen, extraLen), z64, extra);
    // Fields set to all ones take their value from the ZIP64 field, in order.
    std::size_t k = 0;
    auto wide = [&](std::uint64_t& field) {
        if (field != kMax32) return true;
        if (k + 8 > z64.size()) return false;
        field = get64(bytes(z64) + k);
        k += 8;
        return true;
    };
    if (!wide(e.size) || !wide(e.compressedSize) || !wide(e.localOffset)) {
        why = where() + "缺少 ZIP64 信息";
        return 0;
    }
    if (diskStart != 0 && !(diskStart == 0xFFFF && k + 4 <= z64.size())) {
        why = "这是分卷 ZIP 压缩包的一部分，不支持";
        return 0;
    }
    dir.addEntry(e, record.substr(0, nameLen), extra,
                 record.substr(nameLen + extraLen, commentLen));
    return 46 + nameLen + extraLen + commentLen;
}

// The central headers of cd, exactly count of them filling it whole.
bool readCentralHeaders(DirectoryBytes& cd, std::uint64_t count, CentralDirectory& dir,
                        std::string& why) {
    std::uint64_t i = 0;
    // Room for the entries the end record declares, as far as the
    // directory's size can hold them (a header takes 46 bytes at least).
    const auto room = static_cast<std::size_t>(std::min<std::uint64_t>(count, cd.size() / 46));
    // Their texts take what the fixed parts of their headers leave.
    dir.reserve(room, static_cast<std::size_t>(cd.size() - 46 * room));
    bool whole = true;
    while (whole && i < cd.size()) {
        const std::size_t length = readCentralHeader(cd, i, dir, why);
        whole = length != 0;
        i += length;
    }
    dir.textAdded();
    if (!whole) return false;
    if (dir.entries.size() != count) {
        why = "文件末尾记录的条目数（" + std::to_string(count) + "）与中央目录（" +
              std::to_string(dir.entries.size()) + "）不符";
        return false;
    }
    return true;
}

// True when a local header lies at `at` and carries e's name.
bool localHeaderAt(int fd, std::uint64_t at, const CentralEntry& e) {
    std::string h;
    const std::string_view name = e.name();
    if (!readAt(fd, h, 30 + name.size(), at) || get32(bytes(h)) != kLocalSig) return false;
    return get16(bytes(h) + 26) == name.size() && h.compare(30, name.size(), name) == 0;
}

// How far every offset the records give is moved: the bytes before the
// archive. The first entry's local header decides between bytes before the
// archive (its header lies shift bytes on) and a wrong offset in the end
// record (its header lies where the directory says).
bool placeDirectory(int fd, const EndRecords& end, CentralDirectory& dir, std::string& why) {
    const std::uint64_t start = end.begin - end.size;
    if (start == end.offset) return true;
    const auto first = std::min_element(dir.entries.begin(), dir.entries.end(),
                                        [](const CentralEntry& x, const CentralEntry& y) {
                                            return x.localOffset < y.localOffset;
                                        });
    if (start > end.offset && first != dir.entries.end() &&
        localHeaderAt(fd, first->localOffset + (start - end.offset), *first)) {
        dir.prefix = start - end.offset;
        for (auto& e : dir.entries) e.localOffset += dir.prefix;
        return true;
    }
    if (start > end.offset && dir.entries.empty()) {
        dir.prefix = start - end.offset;
        return true;
    }
    why = "文件末尾记录中的中央目录位置不对";
    return false;
}

// Every entry's local header lies before the directory.
bool entriesInRange(const CentralDirectory& dir, std::string& why) {
    for (const auto& e : dir.entries) {
        if (e.localOffset > dir.offset || dir.offset - e.localOffset < 30) {
            why = displayName(e) + "：中央目录记载的位置超出范围";
            return false;
        }
    }
    return true;
}

// No two entries share a local header, and none reaches into the next
// one's or into the directory with what the directory gives of it (the
// local header's fixed part and name, the packed data): an archive whose
// entries overlap unpacks to far more than it holds (one block read over
// and over) and is no archive any writer makes. Each entry's room is kept
// for the checks of its local header.
bool entriesApart(CentralDirectory& dir, std::string& why) {
    auto& entries = dir.entries;
    std::vector<std::size_t> order(entries.size());
    std::iota(order.begin(), order.end(), std::size_t{0});
    std::sort(order.begin(), order.end(), [&](std::size_t x, std::size_t y) {
        return entries[x].localOffset < entries[y].localOffset;
    });
    constexpr const char* kHostile = "（可能是恶意构造的压缩包）";
    for (std::size_t k = 0; k < order.size(); ++k) {
        CentralEntry& e = entries[order[k]];
        const CentralEntry* next = k + 1 < order.size() ? &entries[order[k + 1]] : nullptr;
        e.roomEnd = next ? next->localOffset : dir.offset;
        if (next && next->localOffset == e.localOffset) {
            why = displayName(e) + " 与 " + displayName(*next) +
                  "：中央目录的两条记录指向同一个本地文件头" + kHostile;
            return false;
        }
        const std::uint64_t room = e.roomEnd - e.localOffset;
        const std::uint64_t header = 30 + e.name().size();
        if (room < header || e.compressedSize > room - header) {
            why = displayName(e) + "：数据与" +
                  (next ? "条目 " + displayName(*next) + " " : std::string("中央目录")) + "重叠" +
                  kHostile;
            return false;
        }
    }
    return true;
}

}  // namespace

void CentralDirectory::addEntry(CentralEntry e, std::string_view name, std::string_view extra,
                                std::string_view entryComment) {
    textAt_.push_back(static_cast<std::uint32_t>(text_.size()));
    e.nameLength_ = static_cast<std::uint16_t>(name.size());
    e.extraLength_ = static_cast<std::uint16_t>(extra.size());
    e.commentLength_ = static_cast<std::uint16_t>(entryComment.size());
    text_.insert(text_.end(), name.begin(), name.end());
    text_.insert(text_.end(), extra.begin(), extra.end());
    text_.insert(text_.end(), entryComment.begin(), entryComment.end());
    entries.push_back(e);
}

void CentralDirectory::textAdded() {
    for (std::size_t i = 0; i < entries.size(); ++i) entries[i].text_ = text_.data() + textAt_[i];
    textAt_ = {};
}

std::size_t nameBytes(const CentralDirectory& dir) {
    std::size_t bytes = 0;
    for (const CentralEntry& e : dir.entries) bytes += e.name().size();
    return bytes;
}

std::string displayName(const CentralEntry& e) {
    const std::string_view raw = e.name();
    std::string name =
        (e.flags & kFlagUtf8) || isAscii(raw) ? std::string(raw) : platform::gbkToUtf8(raw);
    for (char& c : name)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = '?';
    return name;
}

bool readDirectory(int fd, std::uint64_t fileSize, CentralDirectory& dir, std::string& why) {
    dir = CentralDirectory();
    EndRecords end;
    if (!findEndRecord(fd, fileSize, end, why) || !readZip64Records(fd, end, why)) return false;
    if (end.size > end.begin) {
        why = "文件末尾记录中的中央目录大小不对";
        return false;
    }
    if (end.size > kMaxDirectory) {
        why = "中央目录过大";
        return false;
    }
    dir.offset = end.begin - end.size;
    dir.comment = end.comment;
    dir.trailing = end.trailing;
    DirectoryBytes cd(fd, dir.offset, end.size);
    const unsigned char* first = cd.size() >= 4 ? cd.get(0, 4) : nullptr;
    if (cd.size() >= 4 && !first) {
        why = "无法读取中央目录";
        return false;
    }
    if (cd.size() > 0 && (!first || get32(first) != kCentralSig)) {
        why = "中央目录损坏，或文件末尾记录中的中央目录大小不对";
        return false;
    }
    return readCentralHeaders(cd, end.count, dir, why) && placeDirectory(fd, end, dir, why) &&
           entriesInRange(dir, why) && entriesApart(dir, why);
}

bool readCentralDirectory(int fd, std::uint64_t fileSize, CentralDirectory& dir) {
    std::string why;
    return readDirectory(fd, fileSize, dir, why);
}

}  // namespace kestrow::archive::zip
