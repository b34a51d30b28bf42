#include "services/archive_libarchive.h"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <random>
#include <thread>
#include <unordered_map>

#include "platform/event_pump.h"
#include "services/archive_job.h"
#include "services/fs.h"
#include "services/zip_writer.h"

namespace kestrow::archive {

// Why not archive_write_disk: it resolves entry paths against the process's
// current folder, and its secure flags (SECURE_NODOTDOT, SECURE_SYMLINKS,
// SECURE_NOABSOLUTEPATHS) refuse the absolute paths that would name our
// output folder, so it could only be used after a chdir, which is process-wide
// and unsafe with the GUI's and our own threads. The writer below gives the
// same guarantees relative to an open handle on the output folder: entry
// paths are checked name by name (no absolute path, no ".."), every folder is
// opened with O_NOFOLLOW so nothing is written through a symbolic link, and
// symbolic-link and hard-link entries are never created.

namespace detail {

bool entryPathNames(const std::string& path, std::vector<std::string>& names) {
    names.clear();
    if (path.empty() || path[0] == '/') return false;
#ifdef _WIN32
    if (path[0] == '\\' || (path.size() > 1 && path[1] == ':')) return false;
    const char* seps = "/\\";
#else
    const char* seps = "/";
#endif
    std::size_t start = 0;
    while (start <= path.size()) {
        std::size_t end = path.find_first_of(seps, start);
        if (end == std::string::npos) end = path.size();
        std::string name = path.substr(start, end - start);
        if (name == "..") return false;
#ifdef _WIN32
        if (name.find(':') != std::string::npos) return false;
#endif
        if (!name.empty() && name != ".") names.push_back(std::move(name));
        start = end + 1;
    }
    return !names.empty();
}

}  // namespace detail

namespace {

using detail::JobControl;

constexpr std::size_t kBigBlock = 1 << 20;    // reading a whole archive
constexpr std::size_t kSmallBlock = 16 << 10; // looking for one entry

// Files and folders below one output folder, opened relative to it.
class DiskWriter {
public:
    explicit DiskWriter(int rootFd) : rootFd_(rootFd) {
        std::random_device rd;
        tag_ = (static_cast<std::uint64_t>(rd()) << 32) ^ rd() ^
               static_cast<std::uint64_t>(::getpid());
    }
    ~DiskWriter() {
        abortFile();
        closeFolders();
    }
    DiskWriter(const DiskWriter&) = delete;
    DiskWriter& operator=(const DiskWriter&) = delete;

    bool makeFolder(const std::vector<std::string>& names) {
        trimCache();
        return folder(names, names.size()) >= 0;
    }

    // Starts the file names[...]; its content goes to a temporary file in the
    // same folder that replaces the target only when the entry is complete.
    bool beginFile(const std::vector<std::string>& names, mode_t mode) {
        abortFile();
        trimCache();
        dirFd_ = folder(names, names.size() - 1);
        if (dirFd_ < 0) return false;
        name_ = names.back();
        for (int attempt = 0; attempt < 100; ++attempt) {
            char tmp[40];
            std::snprintf(tmp, sizeof tmp, ".kestrow-%016llx.part",
                          static_cast<unsigned long long>(tag_ + counter_++));
            fd_ = ::openat(dirFd_, tmp, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, mode);
            if (fd_ >= 0) {
                tmpName_ = tmp;
                pos_ = end_ = 0;
                return true;
            }
            if (errno != EEXIST) return false;
        }
        return false;
    }

    bool write(const void* data, std::size_t size, std::int64_t offset) {
        if (fd_ < 0 || offset < 0) return false;
        auto off = static_cast<std::uint64_t>(offset);
        const char* p = static_cast<const char*>(data);
        // Blocks come in order; a gap between them is a hole (sparse entry).
        if (off != pos_ && ::lseek(fd_, static_cast<off_t>(off), SEEK_SET) < 0) return false;
        pos_ = off;
        while (size > 0) {
            ssize_t n = ::write(fd_, p, size);
            if (n < 0) {
                if (errno == EINTR) continue;
                return false;
            }
            p += n;
            size -= static_cast<std::size_t>(n);
            pos_ += static_cast<std::uint64_t>(n);
        }
        end_ = std::max(end_, pos_);
        return true;
    }

    // Extends a trailing hole, sets the time and puts the file in place;
    // when asked, gives the file's device and inode.
    bool commit(std::uint64_t finalSize, const struct timespec* mtime,
                struct stat* written = nullptr) {
        if (fd_ < 0) return false;
        bool ok = true;
        if (finalSize > end_ && ::ftruncate(fd_, static_cast<off_t>(finalSize)) != 0) ok = false;
        if (ok && mtime) {
            struct timespec times[2] = {{0, UTIME_OMIT}, *mtime};
            ::futimens(fd_, times);
        }
        if (ok && written && ::fstat(fd_, written) != 0) ok = false;
        if (::close(fd_) != 0) ok = false;
        fd_ = -1;
        if (ok && ::renameat(dirFd_, tmpName_.c_str(), dirFd_, name_.c_str()) != 0) ok = false;
        if (!ok) ::unlinkat(dirFd_, tmpName_.c_str(), 0);
        tmpName_.clear();
        return ok;
    }

    void abortFile() {
        if (fd_ >= 0) {
            ::close(fd_);
            fd_ = -1;
        }
        if (!tmpName_.empty()) {
            ::unlinkat(dirFd_, tmpName_.c_str(), 0);
            tmpName_.clear();
        }
    }

private:
    // The folder made of the first n names, created when missing; -1 when it
    // cannot be made or is not a real folder (a symbolic link, a file).
    int folder(const std::vector<std::string>& names, std::size_t n) {
        if (n == 0) return rootFd_;
        std::string key;
        for (std::size_t i = 0; i < n; ++i) {
            key += names[i];
            key += '/';
        }
        if (auto it = cache_.find(key); it != cache_.end()) return it->second;
        int parent = folder(names, n - 1);
        if (parent < 0) return -1;
        const std::string& name = names[n - 1];
        if (::mkdirat(parent, name.c_str(), 0777) != 0 && errno != EEXIST) return -1;
        int fd = ::openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0) return -1;
        cache_.emplace(std::move(key), fd);
        return fd;
    }

    void trimCache() {
        if (cache_.size() > 256) closeFolders();
    }
    void closeFolders() {
        for (auto& [key, fd] : cache_) ::close(fd);
        cache_.clear();
    }

    int rootFd_;
    std::unordered_map<std::string, int> cache_;
    int dirFd_ = -1;
    int fd_ = -1;
    std::string name_, tmpName_;
    std::uint64_t pos_ = 0, end_ = 0;
    std::uint64_t tag_ = 0, counter_ = 0;
};

struct ArchiveCloser {
    void operator()(struct archive* a) const { archive_read_free(a); }
};
using ArchivePtr = std::unique_ptr<struct archive, ArchiveCloser>;

// ZIP (and VPK), RAR4, RAR5 and 7z; nothing else, so that a file that is no
// archive is never read as one of libarchive's looser formats (mtree, raw).
ArchivePtr openArchive(const std::string& path, const std::string* password,
                       std::size_t blockSize) {
    ArchivePtr a(archive_read_new());
    if (!a) return nullptr;
    archive_read_support_format_zip(a.get());
    archive_read_support_format_rar(a.get());
    archive_read_support_format_rar5(a.get());
    archive_read_support_format_7zip(a.get());
    // ZIP and RAR names without the UTF-8 mark come from Chinese Windows
    // systems: code page 936.
    archive_read_set_options(a.get(), "hdrcharset=CP936");
    if (password && !password->empty()) archive_read_add_passphrase(a.get(), password->c_str());
    if (archive_read_open_filename(a.get(), path.c_str(), blockSize) != ARCHIVE_OK) return nullptr;
    return a;
}

std::string entryPath(struct archive_entry* e) {
    if (const char* p = archive_entry_pathname_utf8(e)) return p;
    if (const char* p = archive_entry_pathname(e)) return p;
    return {};
}

int openOutDir(const std::string& outDir) {
    if (!fs::makeDirs(outDir)) return -1;
    return ::open(outDir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
}

// Reads the header loop's next entry. False at the end, or when the archive
// cannot be read further.
bool nextEntry(struct archive* a, struct archive_entry** e, int& failuresInRow) {
    for (;;) {
        int r = archive_read_next_header(a, e);
        if (r == ARCHIVE_OK || r == ARCHIVE_WARN) {
            failuresInRow = 0;
            return true;
        }
        if (r == ARCHIVE_EOF || r == ARCHIVE_FATAL) return false;
        // ARCHIVE_FAILED / ARCHIVE_RETRY: this entry is unusable, the next may
        // not be; a reader that does not move on is given up.
        if (++failuresInRow > 16) return false;
        *e = nullptr;
        return true;
    }
}

enum class EntryResult { Done, Failed, Cancelled };

// Which files of an extraction came whole from which entry of the ZIP, for
// the ZIP writer (zip::SourceIndex). Entries are matched by the path they
// are written to; a path that two entries share is left out, and so is every
// entry whose data cannot be carried over.
class EntryRecorder {
public:
    static constexpr std::size_t kNone = static_cast<std::size_t>(-1);

    explicit EntryRecorder(std::shared_ptr<zip::SourceArchive> source)
        : source_(std::move(source)) {
        const auto& entries = source_->directory().entries;
        std::vector<std::string> names;
        for (std::size_t i = 0; i < entries.size(); ++i) {
            const std::string& raw = entries[i].name;
            if (raw.empty() || raw.back() == '/' || raw.back() == '\\') continue;
            if (!detail::entryPathNames(source_->utf8Name(i), names)) continue;
            auto [it, added] = byPath_.emplace(joined(names), i);
            if (!added) it->second = kNone;
            else if (!source_->carriable(i)) it->second = kNone;
        }
    }

    // The entry that writes the file names[...] of this size, or kNone.
    std::size_t lookup(const std::vector<std::string>& names, struct archive_entry* e) const {
        auto it = byPath_.find(joined(names));
        if (it == byPath_.end() || it->second == kNone || !archive_entry_size_is_set(e) ||
            static_cast<std::uint64_t>(archive_entry_size(e)) !=
                source_->directory().entries[it->second].size)
            return kNone;
        return it->second;
    }

    void record(std::size_t entry, const struct stat& st) {
        std::lock_guard lock(mutex_);
        files_.push_back({st.st_dev, st.st_ino, entry});
    }

    void install(zip::SourceIndex& index) const {
        for (const auto& f : files_) index.add(f.dev, f.ino, {source_, f.entry});
    }

private:
    static std::string joined(const std::vector<std::string>& names) {
        std::string s;
        for (const auto& n : names) {
            if (!s.empty()) s += '/';
            s += n;
        }
        return s;
    }

    struct File {
        dev_t dev;
        ino_t ino;
        std::size_t entry;
    };
    std::shared_ptr<zip::SourceArchive> source_;
    std::unordered_map<std::string, std::size_t> byPath_;
    std::mutex mutex_;
    std::vector<File> files_;
};

// Writes the entry's data to the file names[...]. A file is complete or not
// there at all: a failing entry (wrong password, bad data, a cut archive)
// leaves no partial or zero-filled file, and an older file of that name stays.
EntryResult writeFile(struct archive* a, struct archive_entry* e,
                      const std::vector<std::string>& names, DiskWriter& out, JobControl& job,
                      bool countBytes, EntryRecorder* recorder = nullptr) {
    // Looked up first: the entry's data checks (CRC) have passed only once
    // the whole entry has been read without error.
    std::size_t source = recorder ? recorder->lookup(names, e) : EntryRecorder::kNone;
    mode_t mode = (archive_entry_perm(e) & 0777) | 0600;
    if (!out.beginFile(names, mode)) return EntryResult::Failed;
    for (;;) {
        if (job.stopRequested()) {
            out.abortFile();
            return EntryResult::Cancelled;
        }
        const void* buf = nullptr;
        std::size_t size = 0;
        la_int64_t offset = 0;
        int r = archive_read_data_block(a, &buf, &size, &offset);
        if (r == ARCHIVE_EOF) break;
        if (r != ARCHIVE_OK || !out.write(buf, size, offset)) {
            out.abortFile();
            return EntryResult::Failed;
        }
        if (countBytes) job.addDone(size);
    }
    std::uint64_t finalSize = archive_entry_size_is_set(e) ? archive_entry_size(e) : 0;
    struct timespec mtime {};
    const struct timespec* when = nullptr;
    if (archive_entry_mtime_is_set(e)) {
        mtime.tv_sec = archive_entry_mtime(e);
        mtime.tv_nsec = archive_entry_mtime_nsec(e);
        when = &mtime;
    }
    struct stat written {};
    bool record = source != EntryRecorder::kNone;
    if (!out.commit(finalSize, when, record ? &written : nullptr)) return EntryResult::Failed;
    if (record) recorder->record(source, written);
    return EntryResult::Done;
}

// Extracts one entry below the output folder, or passes it over.
EntryResult extractEntry(struct archive* a, struct archive_entry* e, DiskWriter& out,
                         JobControl& job, bool countBytes, EntryRecorder* recorder) {
    // Links are never created: a link made by one entry could carry a later
    // entry out of the output folder.
    if (archive_entry_hardlink(e) || archive_entry_symlink(e)) return EntryResult::Done;
    auto type = archive_entry_filetype(e);
    std::vector<std::string> names;
    if (!detail::entryPathNames(entryPath(e), names)) return EntryResult::Done;
    if (type == AE_IFDIR) {
        out.makeFolder(names);
        return EntryResult::Done;
    }
    if (type != AE_IFREG && type != 0) return EntryResult::Done;  // devices, pipes
    return writeFile(a, e, names, out, job, countBytes, recorder);
}

void extractSequential(const std::string& path, int rootFd, const std::string* password,
                       JobControl& job, EntryRecorder* recorder) {
    ArchivePtr a = openArchive(path, password, kBigBlock);
    if (!a) return;
    job.setTotal(fs::fileSize(path).value_or(0));
    DiskWriter out(rootFd);
    struct archive_entry* e = nullptr;
    int failures = 0;
    while (!job.stopRequested() && nextEntry(a.get(), &e, failures)) {
        if (e && extractEntry(a.get(), e, out, job, false, recorder) == EntryResult::Cancelled)
            return;
        job.setDone(static_cast<std::uint64_t>(archive_filter_bytes(a.get(), -1)));
    }
}

// ZIP entries can be read in any order, so the entries are shared out among
// threads, each with its own reader: the next free thread takes the next
// entry. Inflating, checking and writing then use every core.
void extractZipParallel(const std::string& path, int rootFd, const std::string* password,
                        JobControl& job, std::size_t entries, unsigned threads,
                        EntryRecorder* recorder) {
    std::atomic<std::size_t> next{0};
    auto worker = [&] {
        ArchivePtr a = openArchive(path, password, kBigBlock);
        if (!a) return;
        DiskWriter out(rootFd);
        std::size_t index = 0;  // of the entry the reader is at
        int failures = 0;
        for (;;) {
            if (job.stopRequested()) return;
            std::size_t mine = next.fetch_add(1);
            if (mine >= entries) return;
            struct archive_entry* e = nullptr;
            for (; index <= mine; ++index)
                if (!nextEntry(a.get(), &e, failures)) return;
            if (e && extractEntry(a.get(), e, out, job, true, recorder) == EntryResult::Cancelled)
                return;
        }
    };
    std::vector<std::thread> pool;
    try {
        for (unsigned i = 1; i < threads; ++i) pool.emplace_back(worker);
    } catch (...) {
        // Fewer threads than asked: the ones there share the entries.
    }
    worker();
    for (auto& t : pool) t.join();
}

unsigned threadCount(unsigned wanted) {
    if (wanted) return wanted;
    unsigned hw = std::thread::hardware_concurrency();
    return std::clamp(hw, 1u, 4u);
}

}  // namespace

namespace detail {

void extractArchive(const std::string& archive, const std::string& outDir,
                    const std::string* password, JobControl& job, unsigned threads,
                    zip::SourceIndex* index) {
    // What an earlier extraction left in the index goes now: it holds one
    // archive (and its open descriptor) at most.
    if (index) index->clear();
    if (!fs::isFile(archive)) return;
    int rootFd = openOutDir(outDir);
    if (rootFd < 0) return;
    // A first look: the format, the number of entries and their sizes (for a
    // ZIP this reads the central directory and the local headers only).
    bool zip = false;
    std::size_t entries = 0;
    std::uint64_t total = 0;
    if (ArchivePtr a = openArchive(archive, password, kSmallBlock)) {
        struct archive_entry* e = nullptr;
        int r = archive_read_next_header(a.get(), &e);
        zip = (r == ARCHIVE_OK || r == ARCHIVE_WARN) &&
              (archive_format(a.get()) & ARCHIVE_FORMAT_BASE_MASK) == ARCHIVE_FORMAT_ZIP;
        if (zip) {
            int failures = 0;
            do {
                ++entries;
                if (e && archive_entry_size_is_set(e)) total += archive_entry_size(e);
                if (job.stopRequested()) break;
            } while (nextEntry(a.get(), &e, failures));
        }
    }
    std::unique_ptr<EntryRecorder> recorder;
    if (zip && index && !job.stopRequested())
        if (auto source = zip::SourceArchive::open(archive))
            recorder = std::make_unique<EntryRecorder>(std::move(source));
    threads = threadCount(threads);
    if (zip && entries > 1 && threads > 1 && !job.stopRequested()) {
        job.setTotal(total);
        extractZipParallel(archive, rootFd, password, job, entries,
                           static_cast<unsigned>(std::min<std::size_t>(threads, entries)),
                           recorder.get());
    } else if (!job.stopRequested()) {
        extractSequential(archive, rootFd, password, job, recorder.get());
    }
    ::close(rootFd);
    if (recorder) recorder->install(*index);
}

void extractOneEntry(const std::string& archive, const std::string& outDir,
                     const std::string& innerPath, JobControl& job) {
    std::vector<std::string> wanted;
    if (!entryPathNames(innerPath, wanted) || !fs::isFile(archive)) return;
    ArchivePtr a = openArchive(archive, nullptr, kSmallBlock);
    if (!a) return;
    auto fold = [](char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 32) : c; };
    auto sameName = [&](const std::string& x, const std::string& y) {
        return x.size() == y.size() && std::equal(x.begin(), x.end(), y.begin(), [&](char c, char d) {
                   return fold(c) == fold(d);
               });
    };
    struct archive_entry* e = nullptr;
    int failures = 0;
    std::vector<std::string> names;
    while (!job.stopRequested() && nextEntry(a.get(), &e, failures)) {
        if (!e || archive_entry_filetype(e) != AE_IFREG || archive_entry_hardlink(e)) continue;
        if (!entryPathNames(entryPath(e), names) || names.size() != wanted.size() ||
            !std::equal(names.begin(), names.end(), wanted.begin(), sameName))
            continue;
        int rootFd = openOutDir(outDir);
        if (rootFd < 0) return;
        {
            DiskWriter out(rootFd);
            if (archive_entry_size_is_set(e)) job.setTotal(archive_entry_size(e));
            writeFile(a.get(), e, {wanted.back()}, out, job, true);
        }
        ::close(rootFd);
        return;
    }
}

}  // namespace detail

Outcome LibarchiveTool::extractAll(const std::string& archive, const std::string& outDir,
                                   const RunOptions& opt) {
    return detail::runJob(pump_, opt, [&](detail::JobControl& job) {
        detail::extractArchive(archive, outDir, nullptr, job, 0, &extracted_);
    });
}

Outcome LibarchiveTool::extractAllWithPassword(const std::string& archive,
                                               const std::string& password,
                                               const std::string& outDir, const RunOptions& opt) {
    return detail::runJob(pump_, opt, [&](detail::JobControl& job) {
        detail::extractArchive(archive, outDir, &password, job, 0, &extracted_);
    });
}

Outcome LibarchiveTool::extractOne(const std::string& archive, const std::string& outDir,
                                   const std::string& innerPath, const RunOptions& opt) {
    return detail::runJob(pump_, opt, [&](detail::JobControl& job) {
        detail::extractOneEntry(archive, outDir, innerPath, job);
    });
}

Outcome LibarchiveTool::addToZip(const std::string& zipFile, const std::vector<std::string>& sources,
                                 const RunOptions& opt) {
    return detail::runJob(pump_, opt, [&](detail::JobControl& job) {
        zip::WriterOptions options;
        options.sources = &extracted_;
        zip::addToZip(zipFile, sources, job, options);
    });
}

}  // namespace kestrow::archive
