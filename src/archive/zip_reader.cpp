#include "archive/zip_reader.h"

#include <algorithm>
#include <ctime>
#include <mutex>
#include <string_view>
#include <thread>

#include "archive/inflate.h"
#include "archive/inflate64.h"
#include "archive/zip_library_pass.h"
#include "platform/files.h"
#include "platform/text_codec.h"
#include "services/file_hash.h"

namespace kestrow::archive::zip {

namespace {

constexpr std::size_t kBlock = 256 << 10;
constexpr std::uint16_t kStored = 0, kDeflated = 8, kDeflate64 = 9;

// Must name the same methods as the switch in NativeReader::read, whose default branch takes
// whatever is neither stored nor deflated as Deflate64.
bool readable(std::uint16_t method) {
    return method == kStored || method == kDeflated || method == kDeflate64;
}

// The size and CRC the directory gives, against what the data gave.
EntryStatus compare(const CentralEntry& e, std::uint64_t got, std::uint32_t crc, std::string& why) {
    // The size is judged before the CRC, so data that is too short or too long is reported by its
    // size. For a recorded size of 100 and 90 bytes produced, the CRC is not looked at.
    if (got != e.size) {
        why = displayName(e) + "：大小与压缩包记载不符（记载 " + std::to_string(e.size) +
              " 字节，实际 " + std::to_string(got) + " 字节）";
        return EntryStatus::Damaged;
    }
    if (crc != e.crc) {
        why = displayName(e) + "：校验和（CRC）不符，数据已损坏";
        return EntryStatus::Damaged;
    }
    return EntryStatus::Ok;
}

// Reads stored, deflated and Deflate64 entries with one thread's buffers.
class NativeReader {
public:
    // Left unfilled: every use is bounded by what was read or inflated into
    // them, and filling them touched all their pages for each package, which
    // for a package whose one small entry is read (a classification) cost
    // more than reading it.
    NativeReader()
        : in_(std::make_unique_for_overwrite<unsigned char[]>(kBlock)),
          out_(std::make_unique_for_overwrite<unsigned char[]>(kBlock)) {}

    EntryStatus read(int fd, const CentralEntry& e, std::uint64_t dataAt, EntrySink& sink,
                     const ReadOptions& options, std::string& why) {
        stop_ = &options.stopRequested;
        done_ = options.bytesDone;
        seen_ = options.seen;
        switch (e.method) {
            case kStored: return stored(fd, e, dataAt, sink, why);
            case kDeflated: return deflated(fd, e, dataAt, sink, why);
            default: return deflate64(fd, e, dataAt, sink, why);
        }
    }

private:
    // An empty std::function means the caller never asks to stop; it is tested first because
    // calling an empty one throws.
    bool stopped() const { return *stop_ && (*stop_)(); }

    // Reads n bytes at offset into buf, and shows them to the hash.
    bool readIn(int fd, unsigned char* buf, std::size_t n, std::uint64_t at) {
        if (!preadFull(fd, buf, n, at)) return false;
        if (seen_) seen_->offer(at, buf, n);
        return true;
    }

    // Counts the bytes before the sink sees them, so progress includes a block the sink then
    // refuses. An empty block counts as success without calling the sink.
    bool give(EntrySink& sink, const unsigned char* data, std::size_t n) {
        if (done_) done_->fetch_add(n, std::memory_order_relaxed);
        return n == 0 || sink.write(data, n);
    }

    EntryStatus unreadable(const CentralEntry& e, std::string& why) {
        why = displayName(e) + "：无法读取数据（文件可能不完整）";
        return EntryStatus::Damaged;
    }

    EntryStatus stored(int fd, const CentralEntry& e, std::uint64_t at, EntrySink& sink,
                       std::string& why) {
        if (e.compressedSize != e.size) return compare(e, e.compressedSize, e.crc, why);
        std::uint32_t crc = 0;
        for (std::uint64_t left = e.size; left > 0;) {
            if (stopped()) return EntryStatus::Stopped;
            const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(left, kBlock));
            if (!readIn(fd, in_.get(), n, at)) return unreadable(e, why);
            crc = crc32Of(crc, in_.get(), n);
            if (!give(sink, in_.get(), n)) return EntryStatus::SinkFailed;
            at += n;
            left -= n;
        }
        return compare(e, e.size, crc, why);
    }

    // Raw deflate (archive/inflate.h), which keeps the CRC-32 of what it
    // puts out.
    EntryStatus deflated(int fd, const CentralEntry& e, std::uint64_t at, EntrySink& sink,
                         std::string& why) {
        if (!state_) state_ = std::make_unique<RawInflate>();
        RawInflate& st = *state_;
        st.begin();
        std::uint64_t left = e.compressedSize, got = 0;
        for (;;) {
            if (stopped()) return EntryStatus::Stopped;
            if (st.inputLeft() == 0 && left > 0) {
                const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(left, kBlock));
                if (!readIn(fd, in_.get(), n, at)) return unreadable(e, why);
                st.input(in_.get(), n);
                at += n;
                left -= n;
            }
            const std::int64_t out = st.output(out_.get(), kBlock);
            if (out < 0) return damagedData(e, why);
            const auto n = static_cast<std::size_t>(out);
            got += n;
            if (got > e.size) return compare(e, got, st.crc(), why);
            if (!give(sink, out_.get(), n)) return EntryStatus::SinkFailed;
            if (st.finished()) break;
            if (n == 0 && st.inputLeft() == 0 && left == 0) return cutData(e, why);
        }
        return compare(e, got, st.crc(), why);
    }

    EntryStatus deflate64(int fd, const CentralEntry& e, std::uint64_t at, EntrySink& sink,
                          std::string& why) {
        std::uint64_t left = e.compressedSize, got = 0;
        std::uint32_t crc = 0;
        bool readFailed = false, sinkFailed = false, stop = false, tooLong = false;
        auto input = [&](unsigned char* buf, std::size_t cap) -> std::size_t {
            const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(left, cap));
            if (n == 0) return 0;
            if (!readIn(fd, buf, n, at)) {
                readFailed = true;
                return 0;
            }
            at += n;
            left -= n;
            return n;
        };
        auto output = [&](const unsigned char* data, std::size_t n) {
            if (stopped()) return !(stop = true);
            got += n;
            if (got > e.size) return !(tooLong = true);
            crc = crc32Of(crc, data, n);
            if (!give(sink, data, n)) return !(sinkFailed = true);
            return true;
        };
        const Inflate64::Result r = Inflate64::decode(input, output);
        if (stop) return EntryStatus::Stopped;
        if (sinkFailed) return EntryStatus::SinkFailed;
        if (readFailed) return unreadable(e, why);
        if (tooLong) return compare(e, got, crc, why);
        if (r == Inflate64::Result::Truncated) return cutData(e, why);
        if (r != Inflate64::Result::Done) return damagedData(e, why);
        return compare(e, got, crc, why);
    }

    static EntryStatus damagedData(const CentralEntry& e, std::string& why) {
        why = displayName(e) + "：压缩数据已损坏";
        return EntryStatus::Damaged;
    }
    static EntryStatus cutData(const CentralEntry& e, std::string& why) {
        why = displayName(e) + "：压缩数据不完整";
        return EntryStatus::Damaged;
    }

    std::unique_ptr<unsigned char[]> in_, out_;
    std::unique_ptr<RawInflate> state_;
    const std::function<bool()>* stop_ = nullptr;
    std::atomic<std::uint64_t>* done_ = nullptr;
    filehash::SharedReadHash* seen_ = nullptr;
};

// A wanted count of 0 uses the core count held between 1 and 4, which also covers
// hardware_concurrency() returning 0 for unknown. The entry count caps the result, with a minimum
// of 1: on 8 cores, 0 wanted gives 4 threads for 100 entries, 2 for two entries and 1 for none.
unsigned threadCount(unsigned wanted, std::size_t entries) {
    unsigned n = wanted ? wanted : std::clamp(std::thread::hardware_concurrency(), 1u, 4u);
    return static_cast<unsigned>(std::max<std::size_t>(1, std::min<std::size_t>(n, entries)));
}

// The fields of an extra block, one by one: id, data.
template <typename F>
void forEachExtra(std::string_view extra, F&& f) {
    for (std::size_t i = 0; i + 4 <= extra.size();) {
        const std::uint16_t id = get16(bytes(extra) + i), len = get16(bytes(extra) + i + 2);
        if (i + 4 + len > extra.size()) return;
        f(id, extra.substr(i + 4, len));
        i += 4 + len;
    }
}

// A local header's sizes, from its ZIP64 field where they are all ones.
void localZip64Sizes(std::string_view extra, std::uint64_t& comp, std::uint64_t& size) {
    forEachExtra(extra, [&](std::uint16_t id, std::string_view data) {
        if (id != kZip64Id) return;
        std::size_t k = 0;
        if (size == kMax32 && k + 8 <= data.size()) size = get64(bytes(data) + (k += 8) - 8);
        if (comp == kMax32 && k + 8 <= data.size()) comp = get64(bytes(data) + k);
    });
}

}  // namespace

// ---- the archive -------------------------------------------------------------

bool readAsZip(const std::string& path) {
    // A file named as a RAR archive is one for libarchive to judge.
    if (path.size() >= 3) {
        std::string kind = path.substr(path.size() - 3);
        for (char& c : kind) c = static_cast<char>(c >= 'a' && c <= 'z' ? c - 32 : c);
        if (kind == "RAR") return false;
    }
    int fd = platform::files::openRead(path);
    // A file that cannot be opened counts as a ZIP, so ZipArchive::open gets to report the reason.
    if (fd < 0) return true;
    std::string head;
    readAt(fd, head, 8, 0);
    platform::files::close(fd);
    // rfind with position 0 can match only at the start, which makes it a prefix test.
    return head.rfind("Rar!\x1a\x07", 0) != 0 && head.rfind("7z\xBC\xAF\x27\x1C", 0) != 0;
}

// The shared_ptr owns the object from the start, so each early return closes the descriptor
// through the destructor.
std::shared_ptr<ZipArchive> ZipArchive::open(const std::string& path, std::string* why) {
    std::shared_ptr<ZipArchive> a(new ZipArchive);
    std::string reason;
    a->fd_ = platform::files::openRead(path);
    const auto st = a->fd_ >= 0 ? platform::files::info(a->fd_) : std::nullopt;
    if (!st || !st->regular()) {
        if (why) *why = a->fd_ < 0 ? "无法打开文件" : "不是普通文件";
        return nullptr;
    }
    // Size and modification time are kept so that dataOffset can tell whether the file was written
    // to later.
    a->size_ = st->size;
    a->mtimeSec_ = st->mtimeSec;
    a->mtimeNsec_ = st->mtimeNsec;
    if (!readDirectory(a->fd_, a->size_, a->dir_, reason)) {
        if (why) *why = reason;
        return nullptr;
    }
    return a;
}

ZipArchive::~ZipArchive() {
    if (fd_ >= 0) platform::files::close(fd_);
}

std::string ZipArchive::utf8Name(std::size_t entry) const {
    const CentralEntry& e = dir_.entries[entry];
    std::string unicode;
    // Version 1, the CRC-32 of the header's own name (so it belongs to this
    // name), then the name in UTF-8.
    const std::string_view name = e.name();
    forEachExtra(e.extra(), [&](std::uint16_t id, std::string_view data) {
        if (id == kUnicodePathId && data.size() > 5 && data[0] == 1 &&
            get32(bytes(data) + 1) == crc32Of(0, bytes(name), name.size()) &&
            isUtf8(data.substr(5)))
            unicode = data.substr(5);
    });
    if (!unicode.empty()) return unicode;
    return (e.flags & kFlagUtf8) || isAscii(name) ? std::string(name) : platform::gbkToUtf8(name);
}

bool ZipArchive::carriable(std::size_t entry) const {
    if (entry >= dir_.entries.size()) return false;
    const CentralEntry& e = dir_.entries[entry];
    if (e.method != kStored && e.method != kDeflated) return false;
    if (e.flags & (kFlagEncrypted | kFlagStrongEncryption | kFlagMaskedHeaders)) return false;
    if (e.method == kStored && e.compressedSize != e.size) return false;
    return !hasExtraField(e.extra(), kUnicodePathId);
}

bool ZipArchive::dataOffset(std::size_t entry, std::uint64_t& offset) const {
    if (!carriable(entry)) return false;
    // Written to since it was opened: its entries may be other bytes now.
    const auto st = platform::files::info(fd_);
    if (!st || st->size != size_ || st->mtimeSec != mtimeSec_ || st->mtimeNsec != mtimeNsec_)
        return false;
    std::string why;
    return checkLocal(entry, offset, why);
}

bool ZipArchive::checkLocal(std::size_t entry, std::uint64_t& dataAt, std::string& why,
                            filehash::SharedReadHash* seen) const {
    const CentralEntry& e = dir_.entries[entry];
    auto fail = [&](const char* what) {
        why = displayName(e) + what;
        return false;
    };
    // The header with the name and extra fields the directory gives (and
    // room for a ZIP64 field) in one read, within the entry's room, which
    // holds the fixed part and the name at least (zip_directory.cpp). The
    // package's hash takes what was read.
    std::string h;
    auto readHeader = [&](std::size_t len) {
        if (!readAt(fd_, h, len, e.localOffset)) return false;
        if (seen) seen->offer(e.localOffset, h.data(), h.size());
        return true;
    };
    const auto guess = static_cast<std::size_t>(
        std::min<std::uint64_t>(e.roomEnd - e.localOffset,
                                30 + e.name().size() + e.extra().size() + 20));
    if (!readHeader(guess) || get32(bytes(h)) != kLocalSig)
        return fail("：本地文件头损坏（中央目录记载的位置上没有文件头）");
    const std::uint16_t flags = get16(bytes(h) + 6), method = get16(bytes(h) + 8);
    const std::size_t nameLen = get16(bytes(h) + 26), extraLen = get16(bytes(h) + 28);
    if (30 + nameLen + extraLen > h.size() && !readHeader(30 + nameLen + extraLen))
        return fail("：本地文件头不完整");
    const std::string_view nameExtra = std::string_view(h).substr(30, nameLen + extraLen);
    if (nameLen != e.name().size() || nameExtra.substr(0, nameLen) != e.name())
        return fail("：本地文件头中的文件名与中央目录不符");
    if (method != e.method) return fail("：本地文件头中的压缩方法与中央目录不符");
    if ((flags ^ e.flags) & kFlagEncrypted) return fail("：本地文件头中的加密标记与中央目录不符");
    dataAt = e.localOffset + 30 + nameLen + extraLen;
    // The header with its extra field and the data stay within the entry's
    // room: before the next local header, or the directory.
    if (dataAt > e.roomEnd || e.compressedSize > e.roomEnd - dataAt)
        return fail(e.roomEnd < dir_.offset ? "：数据与下一个条目重叠（可能是恶意构造的压缩包）"
                                            : "：数据超出范围（文件可能不完整）");
    if (flags & kFlagDescriptor)
        return checkDescriptor(entry, dataAt + e.compressedSize, why, seen);
    std::uint64_t comp = get32(bytes(h) + 18), size = get32(bytes(h) + 22);
    localZip64Sizes(nameExtra.substr(nameLen), comp, size);
    if (get32(bytes(h) + 14) != e.crc) return fail("：本地文件头中的 CRC 与中央目录不符");
    if (comp != e.compressedSize || size != e.size)
        return fail("：本地文件头中的大小与中央目录不符");
    return true;
}

bool ZipArchive::checkDescriptor(std::size_t entry, std::uint64_t at, std::string& why,
                                 filehash::SharedReadHash* seen) const {
    const CentralEntry& e = dir_.entries[entry];
    const auto avail = static_cast<std::size_t>(std::min<std::uint64_t>(24, e.roomEnd - at));
    std::string d;
    if (!readAt(fd_, d, avail, at)) d.clear();
    if (seen) seen->offer(at, d.data(), d.size());
    // With or without its signature; sizes of 4 or (ZIP64) 8 bytes.
    auto agrees = [&](std::size_t k) {
        const unsigned char* p = bytes(d) + k;
        if (k + 12 <= d.size() && get32(p) == e.crc && get32(p + 4) == e.compressedSize &&
            get32(p + 8) == e.size)
            return true;
        return k + 20 <= d.size() && get32(p) == e.crc && get64(p + 4) == e.compressedSize &&
               get64(p + 12) == e.size;
    };
    if ((d.size() >= 4 && get32(bytes(d)) == kDescriptorSig && agrees(4)) || agrees(0)) return true;
    why = displayName(e) + "：数据描述符与中央目录不符";
    return false;
}

// Stops at the first entry that fails, so why describes that one and is still empty whenever
// checkLocal is called.
bool ZipArchive::checkRecords(std::string& why) const {
    std::uint64_t dataAt = 0;
    for (std::size_t i = 0; i < dir_.entries.size(); ++i)
        if (!checkLocal(i, dataAt, why)) return false;
    return true;
}

// A prefix shorter than 4 bytes cannot hold a signature, and a failed read counts as not joined.
bool ZipArchive::joinedToAnother() const {
    std::string head;
    return dir_.prefix >= 4 && readAt(fd_, head, 4, 0) && get32(bytes(head)) == kLocalSig;
}

std::vector<std::string> ZipArchive::warnings() const {
    std::vector<std::string> notes;
    if (dir_.prefix > 0) {
        notes.push_back(joinedToAnother()
                            ? "文件前面连着另一个压缩包（" + std::to_string(dir_.prefix) +
                                  " 字节），只读取了后面的压缩包"
                            : "压缩包前有 " + std::to_string(dir_.prefix) +
                                  " 字节多余数据（可能是下载时多存的内容），已跳过");
    }
    if (dir_.trailing > 0)
        notes.push_back("文件末尾记录后有 " + std::to_string(dir_.trailing) + " 字节多余数据");
    return notes;
}

// ---- entry kinds ---------------------------------------------------------------

namespace {
// The high byte of versionMadeBy names the system that made the entry, 3 being Unix; only then do
// the upper 16 bits of externalAttr count as a Unix mode.
bool madeOnUnix(const CentralEntry& e) { return (e.versionMadeBy >> 8) == 3; }
std::uint32_t unixMode(const CentralEntry& e) { return e.externalAttr >> 16; }
// The file-type bits of a Unix mode, as ZIP archives made on Unix store them.
constexpr std::uint32_t kTypeMask = 0170000, kFolderType = 0040000, kLinkType = 0120000;
}  // namespace

bool isFolderEntry(const CentralEntry& e) {
    const std::string_view name = e.name();
    if (!name.empty() && (name.back() == '/' || name.back() == '\\')) return true;
    return madeOnUnix(e) && (unixMode(e) & kTypeMask) == kFolderType;
}

bool isLinkEntry(const CentralEntry& e) {
    return madeOnUnix(e) && (unixMode(e) & kTypeMask) == kLinkType;
}

bool isEncrypted(const CentralEntry& e) {
    return (e.flags & (kFlagEncrypted | kFlagStrongEncryption)) != 0 || e.method == 99;
}

// Only the nine permission bits are passed on, so set-user-ID, set-group-ID and sticky bits are
// dropped: 0104755 gives 0755. A mode without permission bits falls back to 0644.
mode_t entryMode(const CentralEntry& e) {
    if (madeOnUnix(e) && (unixMode(e) & 0777) != 0) return static_cast<mode_t>(unixMode(e) & 0777);
    return 0644;
}

std::int64_t entryTime(const CentralEntry& e) {
    std::int64_t t = -1;
    forEachExtra(e.extra(), [&](std::uint16_t id, std::string_view data) {
        if (id == kTimeId && data.size() >= 5 && (data[0] & 1))
            t = static_cast<std::int32_t>(get32(bytes(data) + 1));
    });
    if (t >= 0 || e.dosDate == 0) return t;
    // The local time's hour is turned into seconds once per thread and kept:
    // mktime looks at the system's time zone file at every call, a path
    // lookup per file written. The minutes and seconds are added to it.
    struct Hour {
        std::uint32_t key = 0;  // date and hour; 0: none yet
        std::int64_t start = -1;
    };
    thread_local Hour last;
    const std::uint32_t key = (std::uint32_t{e.dosDate} << 5 | (e.dosTime >> 11)) + 1;
    if (last.key != key) {
        struct tm tm {};
        tm.tm_year = (e.dosDate >> 9) + 80;
        tm.tm_mon = ((e.dosDate >> 5) & 15) - 1;
        tm.tm_mday = e.dosDate & 31;
        tm.tm_hour = e.dosTime >> 11;
        tm.tm_isdst = -1;
        const std::time_t local = std::mktime(&tm);
        last = {key, local == static_cast<std::time_t>(-1) ? -1 : static_cast<std::int64_t>(local)};
    }
    if (last.start < 0) return -1;
    return last.start + std::int64_t{(e.dosTime >> 5) & 63} * 60 + std::int64_t{e.dosTime & 31} * 2;
}

// ---- reading every entry ---------------------------------------------------------

namespace {

// A run of entries one thread takes at a time holds at most this many
// entries, or this many bytes once the run has more than one.
constexpr std::size_t kRunEntries = 256;
constexpr std::uint64_t kRunBytes = 1 << 20;

// The folder part of an entry's name as the directory spells it ("" for
// an entry at the top).
std::string_view folderOf(const CentralEntry& e) {
    const std::string_view name = e.name();
    const std::size_t slash = name.rfind('/', name.size() > 1 ? name.size() - 2 : 0);
    return slash == std::string_view::npos ? std::string_view() : name.substr(0, slash);
}

// Where each run of entries begins, and the end last: a run is consecutive
// entries of one folder, of at most kRunEntries entries and kRunBytes (a
// large entry is a run alone). Threads that write the files of one folder
// at the same time wait for each other in the kernel (a folder takes one
// new name at a time), so a thread writes a folder's small files alone
// while the other threads write other folders.
std::vector<std::size_t> entryRuns(const std::vector<CentralEntry>& entries) {
    std::vector<std::size_t> starts;
    std::uint64_t bytes = 0;
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const std::uint64_t size = std::max(entries[i].size, entries[i].compressedSize);
        const std::size_t runLength = starts.empty() ? 0 : i - starts.back();
        if (starts.empty() || runLength >= kRunEntries || bytes + size > kRunBytes ||
            folderOf(entries[i]) != folderOf(entries[i - 1])) {
            starts.push_back(i);
            bytes = 0;
        }
        bytes += size;
    }
    starts.push_back(entries.size());
    return starts;
}

// The entries of one ZIP shared among threads: each takes the next run of
// entries not taken (entryRuns) and reads them with its own native reader;
// the entries that reader cannot read (other methods, encrypted ones with a
// password) are set aside for libarchive.
class SharedEntries {
public:
    SharedEntries(const ZipArchive& zip, EntryJob& job, const ReadOptions& options)
        : zip_(zip), job_(job), options_(options), runs_(entryRuns(zip.directory().entries)) {}

    bool stopped() const { return options_.stopRequested && options_.stopRequested(); }

    // One thread's work, w its number.
    void work(unsigned w) {
        NativeReader reader;
        for (;;) {
            const std::size_t run = next_.fetch_add(1);
            if (run + 1 >= runs_.size()) return;
            for (std::size_t i = runs_[run]; i < runs_[run + 1]; ++i) {
                if (stopped()) return;
                if (job_.wants(i)) read(i, w, reader);
            }
        }
    }

    // The entries set aside, in archive order, once the threads have ended.
    std::vector<std::size_t> forLibrary() {
        std::sort(library_.begin(), library_.end());
        return library_;
    }

private:
    void read(std::size_t i, unsigned w, NativeReader& reader) {
        std::uint64_t dataAt = 0;
        std::string why;
        const CentralEntry& e = zip_.directory().entries[i];
        if (!zip_.checkLocal(i, dataAt, why, options_.seen)) {
            job_.end(i, w, EntryStatus::Damaged, why);
        } else if (isEncrypted(e) && !(options_.password && !options_.password->empty())) {
            job_.end(i, w, EntryStatus::Unsupported, displayName(e) + "：已加密，不支持");
        } else if (isEncrypted(e) || !readable(e.method)) {
            std::lock_guard lock(libraryMutex_);
            library_.push_back(i);
        } else if (EntrySink* sink = job_.begin(i, w)) {
            const EntryStatus status = reader.read(zip_.fd(), e, dataAt, *sink, options_, why);
            job_.end(i, w, status, why);
        } else {
            job_.end(i, w, EntryStatus::Ok, {});
        }
    }

    const ZipArchive& zip_;
    EntryJob& job_;
    const ReadOptions& options_;
    const std::vector<std::size_t> runs_;
    std::atomic<std::size_t> next_{0};
    std::vector<std::size_t> library_;
    std::mutex libraryMutex_;
};

}  // namespace

void readEntries(const std::string& path, const ZipArchive& zip, EntryJob& job,
                 const ReadOptions& options) {
    // The job is told this number before any thread starts; fewer may run, but a worker number
    // never reaches it.
    const unsigned threads = threadCount(options.threads, zip.directory().entries.size());
    job.workers(threads);
    SharedEntries shared(zip, job, options);
    std::vector<std::thread> pool;
    // Numbering starts at 1 because the calling thread works as worker 0, so the entries are still
    // read if no extra thread can be started.
    for (unsigned w = 1; w < threads; ++w) {
        try {
            pool.emplace_back([&shared, w] { shared.work(w); });
        } catch (...) {
            break;  // fewer threads share the entries
        }
    }
    // Runs only after the pool has been started; earlier, this thread would go through all the
    // entries alone.
    shared.work(0);
    for (auto& t : pool) t.join();
    // Called after the joins because forLibrary() takes no lock. The threads add indexes in
    // whatever order they reach them, hence the sorting there.
    const std::vector<std::size_t> library = shared.forLibrary();
    if (!library.empty() && !shared.stopped()) readThroughLibrary(path, zip, job, library, options);
}

}  // namespace kestrow::archive::zip
