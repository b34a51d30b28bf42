#pragma once
// The SHA-256 of files as hex, as manifests and reports give it: one file,
// an open one, or many read in parallel, watched and stoppable.
#include <atomic>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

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

}  // namespace kestrow::filehash
