#include "services/file_hash.h"

#include <algorithm>
#include <fstream>
#include <memory>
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

}  // namespace

std::optional<std::string> hashFile(const std::string& path, const Job& job) {
    std::ifstream in(fs::toPath(path), std::ios::binary);
    if (!in) return std::nullopt;
    auto hasher = newHasher();
    if (!hasher) return std::nullopt;
    platform::Sha256& sha = *hasher;
    std::vector<char> buf(kReadBlock);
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
        for (;;) {
            const std::size_t i = next.fetch_add(1);
            if (i >= files.size() || stopped(job)) return;
            out[i] = hashFile(files[i], job);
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

}  // namespace kestrow::filehash
