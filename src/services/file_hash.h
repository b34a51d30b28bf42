#pragma once
// The SHA-256 of files as hex, as manifests and reports give it: one file,
// an open one, or many read in parallel, watched and stoppable; or an open
// file hashed from the reads another job makes of it (SharedReadHash).
#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace kestrow::platform {
class Sha256;
}

namespace kestrow::filehash {

// How a long hashing job is run and watched.
struct Job {
    unsigned threads = 0;                             // 0: one per core, up to 4
    const std::atomic<bool>* stop = nullptr;          // ends the job early
    std::atomic<std::uint64_t>* bytesDone = nullptr;  // grows as files are read
};

// The SHA-256 of a file as hex; nullopt when it cannot be read to its end
// (or the job was stopped, or no hasher could be made).
std::optional<std::string> hashFile(const std::string& path, const Job& job = {});
// The same of the file open as fd (read from its start with positional
// reads: a descriptor others read too stays where it was).
std::optional<std::string> hashOpenFile(int fd, const Job& job = {});
// The hashes of the files, read in parallel.
std::vector<std::optional<std::string>> hashFiles(const std::vector<std::string>& files,
                                                  const Job& job = {});

// The SHA-256 of an open file taken from the reads another job makes of it
// anyway (the ZIP reader's threads, each reading its own entries, in no
// order among them): they offer what they read, and a thread of its own
// hashes the file in order. Bytes offered ahead of the hashing are copied
// and kept for their turn, within a bound; bytes nobody offered by the time
// the hashing reaches them (before, between and after the entries, the
// central directory, what found no room, what a reader has not come to
// yet) the thread reads itself rather than wait: a job that offers nothing
// costs what a thread hashing the file alone costs. Each byte of the file
// is hashed once, and the digest is that of its first size bytes whatever
// was offered.
class SharedReadHash {
public:
    // Starts the hashing thread on the open file fd, size bytes long; keep
    // bounds the memory that holds offered bytes for their turn. Throws
    // when it cannot start (no thread, no memory); a hasher that cannot be
    // made gives no hash (result() is nullopt).
    SharedReadHash(int fd, std::uint64_t size, const Job& job = {}, std::size_t keep = kKeep);
    // Stops the thread, when result() was not called. The offers have
    // ended by then.
    ~SharedReadHash();
    SharedReadHash(const SharedReadHash&) = delete;
    SharedReadHash& operator=(const SharedReadHash&) = delete;

    // Bytes [at, at + n) of the file as they were read; any thread may
    // offer, in any order, overlapping or not.
    void offer(std::uint64_t at, const void* data, std::size_t n);
    // The hash of the whole file, once the thread has hashed it to its
    // size; nullopt when the file could not be read that far or the job was
    // stopped. Called once.
    std::optional<std::string> result();

    static constexpr std::size_t kKeep = 16 << 20;

private:
    struct Block {
        std::size_t size = 0;
        std::unique_ptr<unsigned char[]> slot;  // a data block
        std::vector<unsigned char> small;       // a record
        bool copying = false;                   // the offer is still copying into slot
    };

    // Keeps one offered piece; false when it found no room (or is past the
    // file's size), which ends the offer.
    bool keep(std::uint64_t at, const unsigned char* p, std::size_t n);
    void run();
    // Hashes (or passes over) the kept block where the hashing stands;
    // false when none is kept there.
    bool hashKept(platform::Sha256& sha, std::unique_lock<std::mutex>& lock);
    // Reads and hashes the bytes from where the hashing stands up to the
    // next kept block; false when they cannot be read.
    bool readOwn(platform::Sha256& sha, std::vector<unsigned char>& own,
                 std::unique_lock<std::mutex>& lock);
    void add(platform::Sha256& sha, const unsigned char* data, std::size_t n);

    int fd_;
    std::uint64_t size_;
    Job job_;
    std::size_t keep_;
    std::mutex mutex_;
    std::map<std::uint64_t, Block> kept_;  // by offset
    std::vector<std::unique_ptr<unsigned char[]>> spare_;
    std::size_t keptBytes_ = 0;   // room taken by kept_
    std::uint64_t hashedTo_ = 0;  // bytes before it are hashed or being hashed
    std::atomic<bool> abort_{false};
    std::optional<std::string> digest_;
    std::thread thread_;
};

}  // namespace kestrow::filehash
