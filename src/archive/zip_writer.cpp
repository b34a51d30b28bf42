#include "archive/zip_writer.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <ctime>
#include <memory>
#include <mutex>
#include <random>
#include <set>
#include <thread>
#include <unordered_set>
#include <utility>

#include "archive/archive_job.h"
#include "archive/disk_writer.h"
#include "platform/text_codec.h"
#include "services/fs.h"

namespace kestrow::archive::zip {

namespace {

using detail::JobControl;

constexpr std::uint32_t kLocalSig = 0x04034b50;
constexpr std::uint32_t kCentralSig = 0x02014b50;
constexpr std::uint32_t kEndSig = 0x06054b50;
constexpr std::uint32_t kEnd64Sig = 0x06064b50;
constexpr std::uint32_t kEnd64LocatorSig = 0x07064b50;
constexpr std::uint32_t kDescriptorSig = 0x08074b50;
constexpr std::uint16_t kZip64Id = 0x0001;
constexpr std::uint16_t kTimeId = 0x5455;  // extended timestamp (mtime, UTC)
constexpr std::uint16_t kUnicodePathId = 0x7075;  // Info-ZIP Unicode path
constexpr std::uint16_t kFlagEncrypted = 1 << 0;
constexpr std::uint16_t kFlagStrongEncryption = 1 << 6;
constexpr std::uint16_t kFlagMaskedHeaders = 1 << 13;
constexpr std::uint16_t kFlagDescriptor = 1 << 3;
constexpr std::uint16_t kFlagUtf8 = 1 << 11;
constexpr std::uint16_t kMadeByUnix = (3 << 8) | 63;
constexpr std::uint32_t kMax32 = 0xFFFFFFFFu;
// Above this size an entry gets ZIP64 sizes in its local header: deflate with
// the stored fallback never grows data by more than a few bytes per 64 KiB.
constexpr std::uint64_t kLocalZip64From = 0xF0000000ull;
constexpr std::size_t kWindow = 32 << 10;
constexpr std::size_t kSample = 32 << 10;
// Each chunk of a file worth deflating is sampled again at a few places
// before the full deflate; a chunk none of whose samples shrinks is stored.
constexpr std::size_t kChunkSample = 4 << 10;
constexpr int kChunkSamples = 4;

// ---- little-endian fields -------------------------------------------------

void put16(std::string& s, std::uint16_t v) {
    s += static_cast<char>(v & 0xFF);
    s += static_cast<char>(v >> 8);
}
void put32(std::string& s, std::uint32_t v) {
    put16(s, static_cast<std::uint16_t>(v & 0xFFFF));
    put16(s, static_cast<std::uint16_t>(v >> 16));
}
void put64(std::string& s, std::uint64_t v) {
    put32(s, static_cast<std::uint32_t>(v & kMax32));
    put32(s, static_cast<std::uint32_t>(v >> 32));
}
std::uint16_t get16(const unsigned char* p) { return static_cast<std::uint16_t>(p[0] | (p[1] << 8)); }
std::uint32_t get32(const unsigned char* p) {
    return static_cast<std::uint32_t>(get16(p)) | (static_cast<std::uint32_t>(get16(p + 2)) << 16);
}
std::uint64_t get64(const unsigned char* p) {
    return static_cast<std::uint64_t>(get32(p)) | (static_cast<std::uint64_t>(get32(p + 4)) << 32);
}
const unsigned char* bytes(const std::string& s) {
    return reinterpret_cast<const unsigned char*>(s.data());
}

// ---- file helpers -----------------------------------------------------------

bool preadFull(int fd, void* buf, std::size_t len, std::uint64_t offset, std::size_t* got = nullptr) {
    auto* p = static_cast<char*>(buf);
    std::size_t done = 0;
    while (done < len) {
        ssize_t n = ::pread(fd, p + done, len - done, static_cast<off_t>(offset + done));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        done += static_cast<std::size_t>(n);
    }
    if (got) *got = done;
    return done == len;
}

bool readAt(int fd, std::string& out, std::size_t len, std::uint64_t offset) {
    out.resize(len);
    return preadFull(fd, out.data(), len, offset);
}

bool writeFull(int fd, const void* buf, std::size_t len) {
    const char* p = static_cast<const char*>(buf);
    while (len > 0) {
        ssize_t n = ::write(fd, p, len);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        p += n;
        len -= static_cast<std::size_t>(n);
    }
    return true;
}

bool pwriteFull(int fd, const std::string& data, std::uint64_t offset) {
    std::size_t done = 0;
    while (done < data.size()) {
        ssize_t n = ::pwrite(fd, data.data() + done, data.size() - done,
                             static_cast<off_t>(offset + done));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

// ---- names and times ----------------------------------------------------------

bool isAscii(const std::string& s) {
    return std::all_of(s.begin(), s.end(), [](char c) { return (c & 0x80) == 0; });
}

bool isUtf8(const std::string& s) {
    std::size_t i = 0;
    while (i < s.size()) {
        auto c = static_cast<unsigned char>(s[i]);
        std::size_t more = c < 0x80 ? 0 : (c & 0xE0) == 0xC0 ? 1 : (c & 0xF0) == 0xE0 ? 2
                                     : (c & 0xF8) == 0xF0 ? 3 : 9;
        if (more > 3 || s.size() - i <= more) return false;
        for (std::size_t k = 1; k <= more; ++k)
            if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return false;
        i += more + 1;
    }
    return true;
}

// Entry names compared the way an archive's reader sees them: names without
// the UTF-8 mark are code page 936.
std::string comparableName(const std::string& name, std::uint16_t flags) {
    std::string n = (flags & kFlagUtf8) || isAscii(name) ? name : platform::gbkToUtf8(name);
    while (!n.empty() && n.back() == '/') n.pop_back();
    return n;
}

void dosDateTime(std::int64_t t, std::uint16_t& time, std::uint16_t& date) {
    std::time_t tt = static_cast<std::time_t>(t);
    struct tm tm {};
    if (!::localtime_r(&tt, &tm) || tm.tm_year < 80) {
        time = 0;
        date = (1 << 5) | 1;  // 1980-01-01
        return;
    }
    if (tm.tm_year > 207) tm = {0, 59, 23, 31, 11, 207, 0, 0, 0, 0, nullptr};
    time = static_cast<std::uint16_t>((tm.tm_hour << 11) | (tm.tm_min << 5) | (tm.tm_sec / 2));
    date = static_cast<std::uint16_t>(((tm.tm_year - 80) << 9) | ((tm.tm_mon + 1) << 5) | tm.tm_mday);
}

std::string timeExtra(std::int64_t mtime) {
    std::string s;
    put16(s, kTimeId);
    put16(s, 5);
    s += '\x01';
    put32(s, static_cast<std::uint32_t>(std::clamp<std::int64_t>(mtime, 0, kMax32)));
    return s;
}

// ---- central directory ------------------------------------------------------

std::string centralRecord(const CentralEntry& e, bool force64) {
    bool bigSize = force64 || e.size >= kMax32;
    bool bigComp = force64 || e.compressedSize >= kMax32;
    bool bigOffset = force64 || e.localOffset >= kMax32;
    std::string z64;
    if (bigSize) put64(z64, e.size);
    if (bigComp) put64(z64, e.compressedSize);
    if (bigOffset) put64(z64, e.localOffset);
    std::string extra;
    if (!z64.empty()) {
        put16(extra, kZip64Id);
        put16(extra, static_cast<std::uint16_t>(z64.size()));
        extra += z64;
    }
    extra += e.extra;
    std::uint16_t needed = e.versionNeeded;
    if (!z64.empty()) needed = std::max<std::uint16_t>(needed, 45);
    std::string s;
    put32(s, kCentralSig);
    put16(s, e.versionMadeBy);
    put16(s, needed);
    put16(s, e.flags);
    put16(s, e.method);
    put16(s, e.dosTime);
    put16(s, e.dosDate);
    put32(s, e.crc);
    put32(s, bigComp ? kMax32 : static_cast<std::uint32_t>(e.compressedSize));
    put32(s, bigSize ? kMax32 : static_cast<std::uint32_t>(e.size));
    put16(s, static_cast<std::uint16_t>(e.name.size()));
    put16(s, static_cast<std::uint16_t>(extra.size()));
    put16(s, static_cast<std::uint16_t>(e.comment.size()));
    put16(s, 0);  // disk
    put16(s, e.internalAttr);
    put32(s, e.externalAttr);
    put32(s, bigOffset ? kMax32 : static_cast<std::uint32_t>(e.localOffset));
    s += e.name;
    s += extra;
    s += e.comment;
    return s;
}

std::string endRecords(std::uint64_t count, std::uint64_t cdOffset, std::uint64_t cdSize,
                       const std::string& comment, bool force64) {
    bool z64 = force64 || count >= 0xFFFF || cdOffset >= kMax32 || cdSize >= kMax32;
    std::string s;
    if (z64) {
        std::uint64_t end64At = cdOffset + cdSize;
        put32(s, kEnd64Sig);
        put64(s, 44);
        put16(s, kMadeByUnix);
        put16(s, 45);
        put32(s, 0);
        put32(s, 0);
        put64(s, count);
        put64(s, count);
        put64(s, cdSize);
        put64(s, cdOffset);
        put32(s, kEnd64LocatorSig);
        put32(s, 0);
        put64(s, end64At);
        put32(s, 1);
    }
    put32(s, kEndSig);
    put16(s, 0);
    put16(s, 0);
    put16(s, z64 ? 0xFFFF : static_cast<std::uint16_t>(count));
    put16(s, z64 ? 0xFFFF : static_cast<std::uint16_t>(count));
    put32(s, z64 ? kMax32 : static_cast<std::uint32_t>(cdSize));
    put32(s, z64 ? kMax32 : static_cast<std::uint32_t>(cdOffset));
    put16(s, static_cast<std::uint16_t>(comment.size()));
    s += comment;
    return s;
}

// Splits an extra-field block into its ZIP64 field and the rest.
void splitExtra(const std::string& extra, std::string& zip64, std::string& rest) {
    zip64.clear();
    rest.clear();
    std::size_t i = 0;
    while (i + 4 <= extra.size()) {
        std::uint16_t id = get16(bytes(extra) + i);
        std::uint16_t len = get16(bytes(extra) + i + 2);
        if (i + 4 + len > extra.size()) break;  // a broken tail is dropped
        if (id == kZip64Id)
            zip64 = extra.substr(i + 4, len);
        else
            rest += extra.substr(i, 4 + len);
        i += 4 + len;
    }
}

// ---- sources -----------------------------------------------------------------

struct Item {
    std::string name;  // in the archive; folders end in "/"
    std::string path;  // on disk
    bool folder = false;
    std::uint64_t size = 0;
    std::int64_t mtime = 0;
    std::uint32_t mode = 0;

    dev_t dev = 0;
    ino_t ino = 0;

    std::once_flag judged;
    int fd = -1;
    bool store = true;
    bool unreadable = false;
    std::size_t firstChunk = 0, chunkCount = 0;

    // The entry of an extracted archive this file may be a copy of, and,
    // once the file has proved identical to it, where its data lies.
    const SourceIndex::Origin* origin = nullptr;
    bool carried = false;
    std::uint64_t carriedFrom = 0;

    ~Item() {
        if (fd >= 0) ::close(fd);
    }
};

using Items = std::vector<std::unique_ptr<Item>>;
using FileIds = std::set<std::pair<dev_t, ino_t>>;

void addItem(Items& items, const std::string& name, const std::string& path, const struct stat& st,
             bool folder) {
    auto it = std::make_unique<Item>();
    it->name = folder ? name + "/" : name;
    it->path = path;
    it->folder = folder;
    it->size = folder ? 0 : static_cast<std::uint64_t>(st.st_size);
    it->mtime = st.st_mtime;
    it->mode = st.st_mode;
    it->dev = st.st_dev;
    it->ino = st.st_ino;
    items.push_back(std::move(it));
}

void walkFolder(Items& items, const std::string& folder, const std::string& prefix,
                const FileIds& skip, JobControl& job) {
    std::vector<std::string> names = fs::listNames(folder);
    std::sort(names.begin(), names.end());
    for (const auto& name : names) {
        if (job.stopRequested()) return;
        if (isWorkFileName(name)) continue;  // a writer's work file, never content
        std::string path = folder + "/" + name;
        struct stat st {};
        if (::lstat(path.c_str(), &st) != 0) continue;
        if (S_ISLNK(st.st_mode)) {
            // A link to a file is stored as that file; links to folders are
            // not followed, so a walk never loops or leaves the tree.
            if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
        }
        if (skip.count({st.st_dev, st.st_ino})) continue;
        std::string entry = prefix + name;
        if (S_ISDIR(st.st_mode)) {
            addItem(items, entry, path, st, true);
            walkFolder(items, path, entry + "/", skip, job);
        } else if (S_ISREG(st.st_mode)) {
            addItem(items, entry, path, st, false);
        }
    }
}

void collectSources(Items& items, const std::vector<std::string>& sources, const FileIds& skip,
                    JobControl& job) {
    for (std::string src : sources) {
        while (src.size() > 1 && src.back() == '/') src.pop_back();
        struct stat st {};
        if (src.empty() || ::stat(src.c_str(), &st) != 0) continue;  // missing: nothing to add
        if (skip.count({st.st_dev, st.st_ino})) continue;
        std::string base = fs::fileName(src);
        if (S_ISDIR(st.st_mode)) {
            if (base.empty() || base == "." || base == "..") {
                walkFolder(items, src, "", skip, job);  // the folder's content at the top
            } else {
                addItem(items, base, src, st, true);
                walkFolder(items, src, base + "/", skip, job);
            }
        } else if (S_ISREG(st.st_mode)) {
            addItem(items, base, src, st, false);
        }
    }
}

// ---- compression ------------------------------------------------------------

class Deflater {
public:
    explicit Deflater(int level) { ok_ = deflateInit2(&z_, level, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) == Z_OK; }
    ~Deflater() {
        if (ok_) deflateEnd(&z_);
    }
    Deflater(const Deflater&) = delete;
    Deflater& operator=(const Deflater&) = delete;

    // Raw deflate of in[0, len), primed with dict; the output ends on a byte
    // boundary (sync flush) so that the next chunk's output can follow it, or
    // ends the stream when last.
    bool run(const unsigned char* dict, std::size_t dictLen, const unsigned char* in, std::size_t len,
             bool last, std::vector<unsigned char>& out) {
        if (!ok_ || deflateReset(&z_) != Z_OK) return false;
        if (dictLen && deflateSetDictionary(&z_, dict, static_cast<uInt>(dictLen)) != Z_OK) return false;
        out.resize(deflateBound(&z_, static_cast<uLong>(len)) + 64);
        z_.next_in = const_cast<unsigned char*>(in);
        z_.avail_in = static_cast<uInt>(len);
        z_.next_out = out.data();
        z_.avail_out = static_cast<uInt>(out.size());
        int flush = last ? Z_FINISH : Z_SYNC_FLUSH;
        for (int rounds = 0; rounds < 64; ++rounds) {
            int r = deflate(&z_, flush);
            if (r == Z_STREAM_ERROR) return false;
            bool finished = last ? r == Z_STREAM_END : (z_.avail_in == 0 && z_.avail_out > 0);
            if (finished) {
                out.resize(out.size() - z_.avail_out);
                return true;
            }
            if (z_.avail_out == 0) {
                std::size_t used = out.size();
                out.resize(out.size() * 2);
                z_.next_out = out.data() + used;
                z_.avail_out = static_cast<uInt>(out.size() - used);
            }
        }
        return false;
    }

private:
    z_stream z_{};
    bool ok_ = false;
};

// Decides whether a file is worth deflating from a sample of its start and
// its middle: a file that a fast deflate shrinks by less than 3% (already
// compressed or encrypted data) is stored.
bool worthDeflating(int fd, std::uint64_t size) {
    std::vector<unsigned char> sample;
    auto take = [&](std::uint64_t offset, std::size_t len) {
        std::size_t at = sample.size(), got = 0;
        sample.resize(at + len);
        preadFull(fd, sample.data() + at, len, offset, &got);
        sample.resize(at + got);
    };
    take(0, static_cast<std::size_t>(std::min<std::uint64_t>(size, kSample)));
    if (size > 3 * kSample) take(size / 2, kSample);
    if (sample.empty()) return false;
    Deflater fast(1);
    std::vector<unsigned char> out;
    if (!fast.run(nullptr, 0, sample.data(), sample.size(), true, out)) return false;
    return out.size() * 100 < sample.size() * 97;
}

// The same judgement for one chunk of a file that sampled as compressible:
// a few slices of it, each primed with the 32 KiB before it, go through the
// fast deflate. False when none of them shrinks by 3%: a chunk of packed
// media inside a file that compresses elsewhere is stored without paying a
// full deflate first.
bool chunkWorthDeflating(const unsigned char* buf, std::size_t dictLen, std::size_t len,
                         Deflater& fast, std::vector<unsigned char>& out) {
    if (len < kChunkSamples * kChunkSample * 2) return true;  // small: deflate it
    for (int i = 0; i < kChunkSamples; ++i) {
        std::size_t at = dictLen + len / kChunkSamples * static_cast<std::size_t>(i);
        std::size_t primed = std::min(at, kWindow);
        if (!fast.run(buf + at - primed, primed, buf + at, kChunkSample, true, out)) return true;
        if (out.size() * 100 < kChunkSample * 97) return true;
    }
    return false;
}

// Reads the file whole and compares it with its source entry: size and
// CRC-32. A file changed since it was extracted (another file of the name, a
// patch, an edit of the same size) fails here and is compressed as usual.
bool sameAsEntry(int fd, std::uint64_t size, const CentralEntry& e, JobControl& job) {
    struct stat st {};
    if (e.size != size || ::fstat(fd, &st) != 0 || static_cast<std::uint64_t>(st.st_size) != size)
        return false;
    std::vector<unsigned char> buf(1 << 20);
    std::uint64_t offset = 0;
    uLong crc = crc32(0, nullptr, 0);
    while (offset < size) {
        if (job.stopRequested()) return false;
        std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(buf.size(), size - offset));
        if (!preadFull(fd, buf.data(), n, offset)) return false;
        crc = crc32(crc, buf.data(), static_cast<uInt>(n));
        offset += n;
    }
    return static_cast<std::uint32_t>(crc) == e.crc;
}

// Copies len bytes at offset of from to the current position of to, in the
// kernel where it can.
bool copyData(int from, std::uint64_t offset, int to, std::uint64_t len, JobControl& job) {
    bool kernel = true;
    std::vector<char> buf;
    while (len > 0) {
        if (job.stopRequested()) return false;
        std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(len, 8 << 20));
        if (kernel) {
            loff_t in = static_cast<loff_t>(offset);
            ssize_t r = ::copy_file_range(from, &in, to, nullptr, n, 0);
            if (r > 0) {
                offset += static_cast<std::uint64_t>(r);
                len -= static_cast<std::uint64_t>(r);
                continue;
            }
            if (r < 0 && errno == EINTR) continue;
            if (r == 0) return false;  // the source ends early
            kernel = false;            // not between these files: read and write
        }
        buf.resize(1 << 20);
        n = std::min(n, buf.size());
        if (!preadFull(from, buf.data(), n, offset) || !writeFull(to, buf.data(), n)) return false;
        offset += n;
        len -= n;
    }
    return true;
}

struct Chunk {
    Item* item = nullptr;
    std::uint64_t offset = 0;
    std::size_t len = 0;
    bool last = false;
};

struct Slot {
    std::vector<unsigned char> in, out;
    std::size_t dictLen = 0, inLen = 0;
    std::uint32_t crc = 0;
    bool deflated = false;
    bool error = false;
    bool ready = false;
};

// Writes the new entries: compressing threads work ahead on chunks (at most
// a window of them in memory) while this thread writes them in order.
class Packer {
public:
    Packer(Items& items, int out, std::uint64_t offset, JobControl& job, const WriterOptions& opt)
        : items_(items), out_(out), pos_(offset), job_(job), opt_(opt) {
        for (auto& it : items_) {
            if (it->folder || it->size == 0) continue;
            if (opt_.sources) {
                it->origin = opt_.sources->find(it->dev, it->ino);
                if (it->origin && !it->origin->archive->carriable(it->origin->entry))
                    it->origin = nullptr;
            }
            it->firstChunk = chunks_.size();
            for (std::uint64_t off = 0; off < it->size; off += opt_.chunkSize) {
                Chunk c;
                c.item = it.get();
                c.offset = off;
                c.len = static_cast<std::size_t>(std::min<std::uint64_t>(opt_.chunkSize, it->size - off));
                c.last = off + c.len >= it->size;
                chunks_.push_back(c);
            }
            it->chunkCount = chunks_.size() - it->firstChunk;
        }
        unsigned threads = opt_.threads ? opt_.threads : std::thread::hardware_concurrency();
        threads_ = std::clamp(threads, 1u, 8u);
        slots_.resize(threads_ * 3 + 2);
    }

    // Appends the central records of what it wrote. False on a write error or
    // a cancel.
    bool run(std::vector<CentralEntry>& records) {
        std::vector<std::thread> pool;
        try {
            if (!chunks_.empty())
                for (unsigned i = 0; i < threads_; ++i) pool.emplace_back([this] { compressLoop(); });
        } catch (...) {
            // Fewer threads than asked; none at all is a failure below.
        }
        bool ok = (chunks_.empty() || !pool.empty()) && writeAll(records);
        {
            std::lock_guard lock(mutex_);
            abort_ = true;
        }
        canClaim_.notify_all();
        for (auto& t : pool) t.join();
        return ok;
    }

    std::uint64_t position() const { return pos_; }

private:
    void judge(Item& it) {
        std::call_once(it.judged, [&] {
            it.fd = ::open(it.path.c_str(), O_RDONLY | O_CLOEXEC);
            if (it.fd < 0) {
                it.unreadable = true;
                return;
            }
            if (it.origin) {
                const SourceArchive& src = *it.origin->archive;
                const CentralEntry& e = src.directory().entries[it.origin->entry];
                if (src.dataOffset(it.origin->entry, it.carriedFrom) &&
                    sameAsEntry(it.fd, it.size, e, job_)) {
                    it.carried = true;
                    return;
                }
            }
            it.store = !worthDeflating(it.fd, it.size);
        });
    }

    void compressLoop() {
        Deflater deflater(opt_.level);
        Deflater storer(0);
        Deflater fast(1);
        for (;;) {
            std::size_t seq;
            {
                std::unique_lock lock(mutex_);
                canClaim_.wait(lock, [&] {
                    return abort_ || claimed_ >= chunks_.size() || claimed_ < written_ + slots_.size();
                });
                if (abort_ || claimed_ >= chunks_.size()) return;
                seq = claimed_++;
            }
            Slot& slot = slots_[seq % slots_.size()];
            compress(chunks_[seq], slot, deflater, storer, fast);
            {
                std::lock_guard lock(mutex_);
                slot.ready = true;
            }
            ready_.notify_all();
        }
    }

    void compress(const Chunk& c, Slot& s, Deflater& deflater, Deflater& storer, Deflater& fast) {
        Item& it = *c.item;
        judge(it);
        s.error = true;
        s.deflated = false;
        s.inLen = 0;
        if (it.unreadable || job_.stopRequested()) return;
        if (it.carried) {  // the writer copies the source entry's data
            s.error = false;
            return;
        }
        s.dictLen = it.store ? 0 : static_cast<std::size_t>(std::min<std::uint64_t>(c.offset, kWindow));
        s.in.resize(s.dictLen + c.len);
        // A file that changed size while it is packed fails as a whole.
        if (!preadFull(it.fd, s.in.data(), s.in.size(), c.offset - s.dictLen)) return;
        s.inLen = c.len;
        const unsigned char* data = s.in.data() + s.dictLen;
        s.crc = static_cast<std::uint32_t>(crc32(0, data, static_cast<uInt>(c.len)));
        if (!it.store) {
            // Data that does not shrink goes into stored deflate blocks.
            if (!chunkWorthDeflating(s.in.data(), s.dictLen, c.len, fast, s.out)) {
                if (!storer.run(nullptr, 0, data, c.len, c.last, s.out)) return;
            } else {
                if (!deflater.run(s.in.data(), s.dictLen, data, c.len, c.last, s.out)) return;
                if (s.out.size() > c.len && !storer.run(nullptr, 0, data, c.len, c.last, s.out))
                    return;
            }
            s.deflated = true;
        }
        s.error = false;
    }

    // Waits for chunk seq; the caller hands the slot back with release().
    Slot& await(std::size_t seq) {
        Slot& slot = slots_[seq % slots_.size()];
        std::unique_lock lock(mutex_);
        ready_.wait(lock, [&] { return slot.ready; });
        return slot;
    }
    void release(Slot& slot) {
        {
            std::lock_guard lock(mutex_);
            slot.ready = false;
            ++written_;
        }
        canClaim_.notify_all();
    }

    bool writeAll(std::vector<CentralEntry>& records) {
        for (auto& itPtr : items_) {
            Item& it = *itPtr;
            if (job_.stopRequested()) return false;
            if (it.chunkCount) judge(it);
            if (it.unreadable) {
                // Passed over, as an archiver warns and goes on.
                for (std::size_t i = 0; i < it.chunkCount; ++i) release(await(it.firstChunk + i));
                continue;
            }
            if (!writeEntry(it, records)) return false;
            if (it.fd >= 0) {
                ::close(it.fd);
                it.fd = -1;
            }
        }
        return true;
    }

    bool writeEntry(Item& it, std::vector<CentralEntry>& records) {
        const CentralEntry* source =
            it.carried ? &it.origin->archive->directory().entries[it.origin->entry] : nullptr;
        CentralEntry e;
        e.versionMadeBy = kMadeByUnix;
        e.method = source ? source->method : it.folder || it.store ? 0 : 8;
        e.versionNeeded = it.folder || e.method == 8 ? 20 : 10;
        e.flags = !isAscii(it.name) && isUtf8(it.name) ? kFlagUtf8 : 0;
        dosDateTime(it.mtime, e.dosTime, e.dosDate);
        e.externalAttr = (it.mode & 0xFFFF) << 16 | (it.folder ? 0x10 : 0);
        e.name = it.name;
        e.extra = timeExtra(it.mtime);
        e.localOffset = pos_;

        bool local64 = opt_.forceZip64 || it.size >= kLocalZip64From ||
                       (source && source->compressedSize >= kLocalZip64From);
        std::string extra;
        if (local64) {
            put16(extra, kZip64Id);
            put16(extra, 16);
            put64(extra, 0);
            put64(extra, 0);
        }
        extra += e.extra;
        std::string header;
        put32(header, kLocalSig);
        put16(header, local64 ? 45 : e.versionNeeded);
        put16(header, e.flags);
        put16(header, e.method);
        put16(header, e.dosTime);
        put16(header, e.dosDate);
        put32(header, 0);  // CRC and sizes: filled in below
        put32(header, local64 ? kMax32 : 0);
        put32(header, local64 ? kMax32 : 0);
        put16(header, static_cast<std::uint16_t>(e.name.size()));
        put16(header, static_cast<std::uint16_t>(extra.size()));
        header += e.name;
        header += extra;
        if (!writeFull(out_, header.data(), header.size())) return false;
        pos_ += header.size();

        std::uint32_t crc = 0;
        std::uint64_t comp = 0, size = 0;
        bool failed = false;
        if (source) {
            // The chunks hold nothing: hand their slots on to the compressing
            // threads first, so they work ahead while the data is copied.
            for (std::size_t i = 0; i < it.chunkCount; ++i) release(await(it.firstChunk + i));
            if (!copyData(it.origin->archive->fd(), it.carriedFrom, out_, source->compressedSize, job_))
                return false;
            crc = source->crc;
            comp = source->compressedSize;
            size = it.size;
            pos_ += comp;
            job_.addDone(size);
        }
        for (std::size_t i = 0; !source && i < it.chunkCount; ++i) {
            Slot& s = await(it.firstChunk + i);
            if (!failed && s.error) failed = true;
            if (!failed) {
                const unsigned char* data = s.deflated ? s.out.data() : s.in.data() + s.dictLen;
                std::size_t len = s.deflated ? s.out.size() : s.inLen;
                if (!writeFull(out_, data, len)) {
                    release(s);
                    return false;
                }
                crc = static_cast<std::uint32_t>(crc32_combine(crc, s.crc, static_cast<z_off_t>(s.inLen)));
                comp += len;
                size += s.inLen;
                pos_ += len;
                job_.addDone(s.inLen);
            }
            release(s);
        }
        if (failed) {
            if (job_.stopRequested()) return false;
            // The file could not be read whole: the entry is taken out again.
            pos_ = e.localOffset;
            return ::ftruncate(out_, static_cast<off_t>(pos_)) == 0 &&
                   ::lseek(out_, static_cast<off_t>(pos_), SEEK_SET) >= 0;
        }
        e.crc = crc;
        e.compressedSize = comp;
        e.size = size;
        if (it.chunkCount) {
            std::string fields;
            put32(fields, crc);
            if (!local64) {
                put32(fields, static_cast<std::uint32_t>(comp));
                put32(fields, static_cast<std::uint32_t>(size));
            }
            if (!pwriteFull(out_, fields, e.localOffset + 14)) return false;
            if (local64) {
                std::string sizes;
                put64(sizes, size);
                put64(sizes, comp);
                if (!pwriteFull(out_, sizes, e.localOffset + 30 + e.name.size() + 4)) return false;
            }
        }
        records.push_back(std::move(e));
        return true;
    }

    Items& items_;
    int out_;
    std::uint64_t pos_;
    JobControl& job_;
    const WriterOptions& opt_;
    unsigned threads_ = 1;
    std::vector<Chunk> chunks_;
    std::vector<Slot> slots_;
    std::mutex mutex_;
    std::condition_variable canClaim_, ready_;
    std::size_t claimed_ = 0, written_ = 0;
    bool abort_ = false;
};

// ---- carrying over an existing archive ------------------------------------

// The bytes of an entry's local record: header, data and data descriptor.
bool localRecordLength(int fd, const CentralEntry& e, std::uint64_t limit, std::uint64_t& length) {
    std::string h;
    if (e.localOffset + 30 > limit || !readAt(fd, h, 30, e.localOffset) || get32(bytes(h)) != kLocalSig)
        return false;
    std::uint16_t nameLen = get16(bytes(h) + 26), extraLen = get16(bytes(h) + 28);
    std::string extra;
    if (!readAt(fd, extra, extraLen, e.localOffset + 30 + nameLen)) return false;
    std::string z64, rest;
    splitExtra(extra, z64, rest);
    std::uint64_t end = e.localOffset + 30 + nameLen + extraLen + e.compressedSize;
    if (end > limit) return false;
    if (get16(bytes(h) + 6) & kFlagDescriptor) {
        std::string d;
        std::size_t avail = static_cast<std::size_t>(std::min<std::uint64_t>(24, limit - end));
        if (avail < 12 || !readAt(fd, d, avail, end)) return false;
        std::uint64_t len = (get32(bytes(d)) == kDescriptorSig ? 4 : 0) + 4 +
                            (!z64.empty() || e.size >= kMax32 || e.compressedSize >= kMax32 ? 16 : 8);
        if (end + len > limit) return false;
        end += len;
    }
    length = end - e.localOffset;
    return true;
}

bool copyRange(int from, int to, std::uint64_t offset, std::uint64_t len, JobControl& job,
               std::vector<char>& buf) {
    while (len > 0) {
        if (job.stopRequested()) return false;
        std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(len, buf.size()));
        if (!preadFull(from, buf.data(), n, offset) || !writeFull(to, buf.data(), n)) return false;
        offset += n;
        len -= n;
        job.addDone(n);
    }
    return true;
}

class TempFile {
public:
    ~TempFile() { discard(); }
    bool create(const std::string& target) {
        std::random_device rd;
        for (int i = 0; i < 100; ++i) {
            char tag[24];
            std::snprintf(tag, sizeof tag, ".%08x.tmp", rd());
            std::string p = target + tag;
            fd = ::open(p.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
            if (fd >= 0) {
                path = p;
                return true;
            }
            if (errno != EEXIST) return false;
        }
        return false;
    }
    bool commit(const std::string& target) {
        bool ok = ::close(fd) == 0;
        fd = -1;
        ok = ok && ::rename(path.c_str(), target.c_str()) == 0;
        if (ok) path.clear();
        return ok;
    }
    void discard() {
        if (fd >= 0) ::close(fd);
        fd = -1;
        if (!path.empty()) ::unlink(path.c_str());
        path.clear();
    }
    int fd = -1;
    std::string path;
};

}  // namespace

bool readCentralDirectory(int fd, std::uint64_t fileSize, CentralDirectory& dir) {
    dir = CentralDirectory();
    if (fileSize < 22) return false;
    std::size_t tailLen = static_cast<std::size_t>(std::min<std::uint64_t>(fileSize, 22 + 0xFFFF + 20));
    std::uint64_t tailAt = fileSize - tailLen;
    std::string tail;
    if (!readAt(fd, tail, tailLen, tailAt)) return false;
    // The end record: the last signature whose comment reaches the file's end
    // (or, failing that, the last one that fits).
    std::size_t endAt = std::string::npos;
    for (std::size_t i = tailLen - 22 + 1; i-- > 0;) {
        if (get32(bytes(tail) + i) != kEndSig) continue;
        std::size_t end = i + 22 + get16(bytes(tail) + i + 20);
        if (end == tailLen) {
            endAt = i;
            break;
        }
        if (end < tailLen && endAt == std::string::npos) endAt = i;
    }
    if (endAt == std::string::npos) return false;
    const unsigned char* eocd = bytes(tail) + endAt;
    std::uint64_t count = get16(eocd + 10);
    std::uint64_t cdSize = get32(eocd + 12);
    std::uint64_t cdOffset = get32(eocd + 16);
    std::uint64_t cdLimit = tailAt + endAt;
    dir.comment = tail.substr(endAt + 22, std::min<std::size_t>(get16(eocd + 20), tailLen - endAt - 22));
    std::uint16_t disk = get16(eocd + 4), cdDisk = get16(eocd + 6);
    if ((disk != 0 && disk != 0xFFFF) || (cdDisk != 0 && cdDisk != 0xFFFF)) return false;  // split
    if (endAt >= 20 && get32(bytes(tail) + endAt - 20) == kEnd64LocatorSig) {
        std::uint64_t at = get64(bytes(tail) + endAt - 20 + 8);
        std::string rec;
        if (at + 56 > fileSize || !readAt(fd, rec, 56, at) || get32(bytes(rec)) != kEnd64Sig) return false;
        if (get32(bytes(rec) + 16) != 0 || get32(bytes(rec) + 20) != 0) return false;
        count = get64(bytes(rec) + 32);
        cdSize = get64(bytes(rec) + 40);
        cdOffset = get64(bytes(rec) + 48);
        cdLimit = at;
    }
    if (cdOffset > cdLimit || cdSize > cdLimit - cdOffset || cdSize > (1ull << 31)) return false;
    std::string cd;
    if (!readAt(fd, cd, static_cast<std::size_t>(cdSize), cdOffset)) return false;
    dir.offset = cdOffset;
    std::size_t i = 0;
    while (dir.entries.size() < count) {
        if (i + 46 > cd.size() || get32(bytes(cd) + i) != kCentralSig) return false;
        const unsigned char* h = bytes(cd) + i;
        CentralEntry e;
        e.versionMadeBy = get16(h + 4);
        e.versionNeeded = get16(h + 6);
        e.flags = get16(h + 8);
        e.method = get16(h + 10);
        e.dosTime = get16(h + 12);
        e.dosDate = get16(h + 14);
        e.crc = get32(h + 16);
        e.compressedSize = get32(h + 20);
        e.size = get32(h + 24);
        std::size_t nameLen = get16(h + 28), extraLen = get16(h + 30), commentLen = get16(h + 32);
        e.internalAttr = get16(h + 36);
        e.externalAttr = get32(h + 38);
        e.localOffset = get32(h + 42);
        if (i + 46 + nameLen + extraLen + commentLen > cd.size()) return false;
        e.name = cd.substr(i + 46, nameLen);
        std::string z64;
        splitExtra(cd.substr(i + 46 + nameLen, extraLen), z64, e.extra);
        e.comment = cd.substr(i + 46 + nameLen + extraLen, commentLen);
        std::size_t k = 0;
        auto wide = [&](std::uint64_t& field) {
            if (field != kMax32) return true;
            if (k + 8 > z64.size()) return false;
            field = get64(bytes(z64) + k);
            k += 8;
            return true;
        };
        if (!wide(e.size) || !wide(e.compressedSize) || !wide(e.localOffset)) return false;
        if (e.localOffset >= cdOffset) return false;
        dir.entries.push_back(std::move(e));
        i += 46 + nameLen + extraLen + commentLen;
    }
    return true;
}

std::shared_ptr<SourceArchive> SourceArchive::open(const std::string& path) {
    std::shared_ptr<SourceArchive> a(new SourceArchive);
    a->fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    struct stat st {};
    if (a->fd_ < 0 || ::fstat(a->fd_, &st) != 0 || !S_ISREG(st.st_mode)) return nullptr;
    a->size_ = static_cast<std::uint64_t>(st.st_size);
    a->mtimeSec_ = st.st_mtim.tv_sec;
    a->mtimeNsec_ = st.st_mtim.tv_nsec;
    if (!readCentralDirectory(a->fd_, a->size_, a->dir_)) return nullptr;
    return a;
}

SourceArchive::~SourceArchive() {
    if (fd_ >= 0) ::close(fd_);
}

std::string SourceArchive::utf8Name(std::size_t entry) const {
    const CentralEntry& e = dir_.entries[entry];
    return (e.flags & kFlagUtf8) || isAscii(e.name) ? e.name : platform::gbkToUtf8(e.name);
}

namespace {
bool hasExtraField(const std::string& extra, std::uint16_t id) {
    for (std::size_t i = 0; i + 4 <= extra.size();) {
        if (get16(bytes(extra) + i) == id) return true;
        i += 4 + get16(bytes(extra) + i + 2);
    }
    return false;
}
}  // namespace

bool SourceArchive::carriable(std::size_t entry) const {
    if (entry >= dir_.entries.size()) return false;
    const CentralEntry& e = dir_.entries[entry];
    if (e.method != 0 && e.method != 8) return false;
    if (e.flags & (kFlagEncrypted | kFlagStrongEncryption | kFlagMaskedHeaders)) return false;
    if (e.method == 0 && e.compressedSize != e.size) return false;
    return !hasExtraField(e.extra, kUnicodePathId);
}

bool SourceArchive::dataOffset(std::size_t entry, std::uint64_t& offset) const {
    if (!carriable(entry)) return false;
    // Written to since it was extracted: its entries may be other bytes now.
    struct stat st {};
    if (::fstat(fd_, &st) != 0 || static_cast<std::uint64_t>(st.st_size) != size_ ||
        st.st_mtim.tv_sec != mtimeSec_ || st.st_mtim.tv_nsec != mtimeNsec_)
        return false;
    const CentralEntry& e = dir_.entries[entry];
    std::string h;
    if (e.localOffset + 30 > dir_.offset || !readAt(fd_, h, 30, e.localOffset) ||
        get32(bytes(h)) != kLocalSig)
        return false;
    std::uint16_t flags = get16(bytes(h) + 6), method = get16(bytes(h) + 8);
    std::size_t nameLen = get16(bytes(h) + 26), extraLen = get16(bytes(h) + 28);
    std::string nameExtra;
    if (!readAt(fd_, nameExtra, nameLen + extraLen, e.localOffset + 30)) return false;
    // The reader took the name and method from this header: it must be the
    // entry the directory describes.
    if (method != e.method || (flags & (kFlagEncrypted | kFlagStrongEncryption)) ||
        nameExtra.compare(0, nameLen, e.name) != 0 || nameLen != e.name.size() ||
        hasExtraField(nameExtra.substr(nameLen), kUnicodePathId))
        return false;
    offset = e.localOffset + 30 + nameLen + extraLen;
    return offset <= dir_.offset && e.compressedSize <= dir_.offset - offset;
}

bool addToZip(const std::string& zipPath, const std::vector<std::string>& sources, JobControl& job,
              const WriterOptions& options) {
    if (zipPath.empty()) return false;
    FileIds skip;
    int oldFd = -1;
    struct stat oldSt {};
    bool existing = ::stat(zipPath.c_str(), &oldSt) == 0;
    if (existing) {
        if (!S_ISREG(oldSt.st_mode)) return false;
        oldFd = ::open(zipPath.c_str(), O_RDONLY | O_CLOEXEC);
        if (oldFd < 0) return false;
        skip.insert({oldSt.st_dev, oldSt.st_ino});
    }
    struct CloseOld {
        int& fd;
        ~CloseOld() {
            if (fd >= 0) ::close(fd);
        }
    } closeOld{oldFd};

    CentralDirectory old;
    if (existing && !readCentralDirectory(oldFd, static_cast<std::uint64_t>(oldSt.st_size), old))
        return false;  // not an archive we can add to: left as it is

    std::string parent = fs::parentOf(zipPath);
    if (!parent.empty() && !fs::makeDirs(parent)) return false;
    TempFile tmp;
    if (!tmp.create(zipPath)) return false;
    struct stat tmpSt {};
    if (::fstat(tmp.fd, &tmpSt) == 0) skip.insert({tmpSt.st_dev, tmpSt.st_ino});

    Items items;
    collectSources(items, sources, skip, job);
    if (job.stopRequested() || (existing && items.empty())) return false;

    // Entries of the old archive that no new entry replaces, copied as stored.
    std::unordered_set<std::string> newNames;
    for (auto& it : items) newNames.insert(comparableName(it->name, kFlagUtf8));
    std::vector<CentralEntry> records;
    std::vector<std::pair<std::size_t, std::uint64_t>> kept;  // entry, record length
    std::uint64_t total = 0;
    for (std::size_t i = 0; i < old.entries.size(); ++i) {
        const CentralEntry& e = old.entries[i];
        if (newNames.count(comparableName(e.name, e.flags))) continue;
        std::uint64_t len = 0;
        if (!localRecordLength(oldFd, e, old.offset, len)) return false;
        kept.emplace_back(i, len);
        total += len;
    }
    for (auto& it : items) total += it->size;
    job.setTotal(total);

    std::uint64_t pos = 0;
    std::vector<char> buf(1 << 20);
    for (auto [index, len] : kept) {
        CentralEntry e = old.entries[index];
        if (!copyRange(oldFd, tmp.fd, e.localOffset, len, job, buf)) return false;
        e.localOffset = pos;
        pos += len;
        records.push_back(std::move(e));
    }

    Packer packer(items, tmp.fd, pos, job, options);
    if (!packer.run(records) || job.stopRequested()) return false;
    pos = packer.position();

    std::string cd;
    for (const auto& e : records) cd += centralRecord(e, options.forceZip64);
    cd += endRecords(records.size(), pos, cd.size(), old.comment, options.forceZip64);
    if (!writeFull(tmp.fd, cd.data(), cd.size())) return false;
    if (existing) ::fchmod(tmp.fd, oldSt.st_mode & 07777);
    return tmp.commit(zipPath);
}

}  // namespace kestrow::archive::zip
