#include "services/file_hash.h"

#include <algorithm>
#include <cstring>
#include <fstream>
#include <memory>
#include <new>
#include <thread>
#include <vector>

#include "platform/files.h"
#include "platform/sha256.h"
#include "services/fs.h"

namespace kestrow::filehash {

namespace {

constexpr std::size_t kReadBlock = 1 << 20;
constexpr unsigned kMaxThreads = 4;

unsigned threadsFor(const Job& job, std::size_t files) {
    unsigned n =
        job.threads ? job.threads : std::min(kMaxThreads, std::thread::hardware_concurrency());
    n = std::max(1u, n);
    return static_cast<unsigned>(std::min<std::size_t>(n, std::max<std::size_t>(files, 1)));
}

bool stopped(const Job& job) { return job.stop && job.stop->load(std::memory_order_relaxed); }

// A hasher, or none when it cannot be made (no memory, or no libcrypto to
// load): the file then counts as unread instead of ending the program from
// a hashing thread.
std::unique_ptr<platform::Sha256> newHasher() {
    try {
        return std::make_unique<platform::Sha256>();
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

// Whether a thread that hashes many files reads them all through one
// buffer. On Windows every block this large is memory of its own that the
// system maps, faults in page by page and unmaps again (under Wine a
// quarter of verify's system time). On Linux the allocator hands the freed
// block back for the next file, and a block kept from a thread's start is
// mapped apart and reads slower (1 GiB in 327 files: 0.17 s of system time
// against 0.49 s).
#ifdef _WIN32
constexpr bool kBufferPerThread = true;
#else
constexpr bool kBufferPerThread = false;
#endif

// The file's hash, read through buf (kReadBlock bytes).
std::optional<std::string> hashThrough(const std::string& path, const Job& job,
                                       std::vector<char>& buf) {
    std::ifstream in(fs::toPath(path), std::ios::binary);
    if (!in) return std::nullopt;
    auto hasher = newHasher();
    if (!hasher) return std::nullopt;
    platform::Sha256& sha = *hasher;
    for (;;) {
        if (stopped(job)) return std::nullopt;
        in.read(buf.data(), static_cast<std::streamsize>(buf.size()));
        const auto got = static_cast<std::size_t>(in.gcount());
        sha.add(buf.data(), got);
        if (job.bytesDone) job.bytesDone->fetch_add(got, std::memory_order_relaxed);
        if (in.bad()) return std::nullopt;
        if (in.eof()) break;
    }
    return sha.hex();
}

}  // namespace

std::optional<std::string> hashFile(const std::string& path, const Job& job) {
    std::vector<char> buf(kReadBlock);
    return hashThrough(path, job, buf);
}

std::optional<std::string> hashOpenFile(int fd, const Job& job) {
    auto hasher = newHasher();
    if (!hasher) return std::nullopt;
    platform::Sha256& sha = *hasher;
    std::vector<char> buf(kReadBlock);
    for (std::uint64_t at = 0;;) {
        if (stopped(job)) return std::nullopt;
        const std::int64_t got = platform::files::readAt(fd, buf.data(), buf.size(), at);
        if (got < 0) return std::nullopt;
        if (got == 0) break;
        const auto n = static_cast<std::size_t>(got);
        sha.add(buf.data(), n);
        at += n;
        if (job.bytesDone) job.bytesDone->fetch_add(n, std::memory_order_relaxed);
    }
    return sha.hex();
}

std::vector<std::optional<std::string>> hashFiles(const std::vector<std::string>& files,
                                                  const Job& job) {
    std::vector<std::optional<std::string>> out(files.size());
    std::atomic<std::size_t> next{0};
    auto work = [&] {
        std::vector<char> buf(kBufferPerThread ? kReadBlock : 0);
        for (;;) {
            const std::size_t i = next.fetch_add(1);
            if (i >= files.size() || stopped(job)) return;
            out[i] = kBufferPerThread ? hashThrough(files[i], job, buf) : hashFile(files[i], job);
        }
    };
    std::vector<std::thread> pool;
    const unsigned threads = threadsFor(job, files.size());
    for (unsigned i = 1; i < threads; ++i) {
        try {
            pool.emplace_back(work);
        } catch (...) {
            break;  // the threads that started, and this one, do it all
        }
    }
    work();
    for (auto& t : pool) t.join();
    return out;
}

// ---- a hash from shared reads ---------------------------------------------

namespace {
// Offers of at most this many bytes (records) are copied under the lock
// into room of their own size; larger ones (data blocks) into slots of
// kSlot bytes, made once and used again, so that the memory held stays
// within the bound however the offers come.
constexpr std::size_t kSmallOffer = 4 << 10;
constexpr std::size_t kSlot = 256 << 10;
// What the thread reads itself at a time: little, so that offers of the
// bytes after it are taken up soon.
constexpr std::size_t kOwnRead = 256 << 10;
}  // namespace

SharedReadHash::SharedReadHash(int fd, std::uint64_t size, const Job& job, std::size_t keep)
    : fd_(fd), size_(size), job_(job), keep_(keep) {
    // Room for every slot there can be (kept, or spare once hashed), so
    // that handing one back never fails on the hashing thread.
    spare_.reserve(keep_ / kSlot + 1);
    thread_ = std::thread([this] { run(); });
}

SharedReadHash::~SharedReadHash() {
    if (!thread_.joinable()) return;
    abort_.store(true, std::memory_order_relaxed);
    thread_.join();
}

void SharedReadHash::offer(std::uint64_t at, const void* data, std::size_t n) {
    const auto* p = static_cast<const unsigned char*>(data);
    while (n > 0) {
        const std::size_t part = n <= kSmallOffer ? n : std::min(n, kSlot);
        try {
            if (!keep(at, p, part)) return;
        } catch (...) {
            return;  // out of memory: the thread reads these bytes itself
        }
        at += part;
        p += part;
        n -= part;
    }
}

bool SharedReadHash::keep(std::uint64_t at, const unsigned char* p, std::size_t n) {
    const bool small = n <= kSmallOffer;
    std::vector<unsigned char> record;
    if (small) record.assign(p, p + n);
    std::unique_lock lock(mutex_);
    // Already hashed (or being hashed), or past the file's size.
    if (at >= size_ || at + n <= hashedTo_) return at < size_;
    const std::size_t room = small ? n : kSlot;
    if (keptBytes_ + room > keep_) return false;  // the thread reads them itself
    auto [it, added] = kept_.try_emplace(at);
    if (!added) return true;  // one offer of these bytes is enough
    keptBytes_ += room;
    Block& b = it->second;
    b.size = n;
    if (small) {
        b.small = std::move(record);
        return true;
    }
    if (!spare_.empty()) {
        b.slot = std::move(spare_.back());
        spare_.pop_back();
    }
    b.copying = true;
    unsigned char* slot = b.slot.get();
    lock.unlock();
    if (!slot) slot = new (std::nothrow) unsigned char[kSlot];
    if (slot) std::memcpy(slot, p, n);
    lock.lock();
    // The block stays where it is while the lock was let go: only the
    // thread removes blocks, and it waits for one being copied.
    if (!b.slot) b.slot.reset(slot);
    b.copying = false;
    if (!slot) {
        kept_.erase(at);
        keptBytes_ -= room;
        return false;
    }
    return true;
}

void SharedReadHash::run() {
    const auto hasher = newHasher();
    std::vector<unsigned char> own;
    bool ok = hasher != nullptr;
    try {
        own.resize(kOwnRead);
    } catch (const std::bad_alloc&) {
        ok = false;
    }
    std::unique_lock lock(mutex_);
    while (ok && hashedTo_ < size_) {
        if (abort_.load(std::memory_order_relaxed) || stopped(job_))
            ok = false;
        else if (!hashKept(*hasher, lock))
            ok = readOwn(*hasher, own, lock);
    }
    // Later offers are passed over; what is kept goes with this object
    // (an offer may still be copying into its block).
    hashedTo_ = size_;
    if (ok) digest_ = hasher->hex();
}

void SharedReadHash::add(platform::Sha256& sha, const unsigned char* data, std::size_t n) {
    sha.add(data, n);
    if (job_.bytesDone) job_.bytesDone->fetch_add(n, std::memory_order_relaxed);
}

bool SharedReadHash::hashKept(platform::Sha256& sha, std::unique_lock<std::mutex>& lock) {
    const std::uint64_t from = hashedTo_;
    if (kept_.empty() || kept_.begin()->first > from) return false;
    // Bytes kept from an offer that reach past where the hashing stands,
    // once their copy is made (a moment).
    if (kept_.begin()->second.copying) {
        lock.unlock();
        std::this_thread::yield();
        lock.lock();
        return true;
    }
    const std::uint64_t at = kept_.begin()->first;
    Block b = std::move(kept_.begin()->second);
    kept_.erase(kept_.begin());
    const std::uint64_t end = at + b.size;
    if (end > from) {
        hashedTo_ = end;  // offers of these bytes are passed over from now
        lock.unlock();
        const unsigned char* data = b.slot ? b.slot.get() : b.small.data();
        add(sha, data + (from - at), static_cast<std::size_t>(end - from));
        lock.lock();
    }
    keptBytes_ -= b.slot ? kSlot : b.size;
    if (b.slot) spare_.push_back(std::move(b.slot));
    return true;
}

bool SharedReadHash::readOwn(platform::Sha256& sha, std::vector<unsigned char>& own,
                             std::unique_lock<std::mutex>& lock) {
    // Nothing offered here (yet): the thread reads it itself rather than
    // wait, up to the next bytes kept.
    const std::uint64_t from = hashedTo_;
    std::uint64_t end = std::min(size_, from + kOwnRead);
    if (!kept_.empty()) end = std::min(end, kept_.begin()->first);
    hashedTo_ = end;
    lock.unlock();
    const auto n = static_cast<std::size_t>(end - from);
    const bool read = platform::files::readFullAt(fd_, own.data(), n, from);
    if (read) add(sha, own.data(), n);
    lock.lock();
    return read;
}

std::optional<std::string> SharedReadHash::result() {
    if (thread_.joinable()) thread_.join();
    return digest_;
}

}  // namespace kestrow::filehash
