#include "archive/libarchive_engine.h"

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
#include <thread>
#include <unordered_map>

#include "archive/archive_job.h"
#include "archive/disk_writer.h"
#include "archive/libarchive_reader.h"
#include "archive/volumes.h"
#include "archive/zip_writer.h"
#include "platform/event_pump.h"
#include "services/fs.h"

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

namespace {

using detail::JobControl;

constexpr std::size_t kBigBlock = 1 << 20;     // reading a whole archive
constexpr std::size_t kSmallBlock = 16 << 10;  // looking for one entry

using detail::entryPath;
using detail::joinedNames;
using detail::libraryError;
using detail::openArchive;
using ArchivePtr = detail::ReaderPtr;

// The words a user sees for a failed system call.
std::string systemError(int err) {
    if (err == ENOSPC || err == EDQUOT) return "磁盘空间不足";
    if (err == EACCES || err == EPERM || err == EROFS) return "没有写入权限";
    if (err == 0) return "无法写入";
    return std::strerror(err);
}

int openOutDir(const std::string& outDir) {
    if (!fs::makeDirs(outDir)) return -1;
    return ::open(outDir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
}

// Reads the header loop's next entry. False at the end, or when the archive
// cannot be read further; a header that cannot be read is a failure of the
// job (the entries behind it may be missing).
bool nextEntry(struct archive* a, struct archive_entry** e, int& failuresInRow, JobControl& job) {
    return detail::nextHeader(a, e, failuresInRow, [&job](const std::string& why) {
               job.fail(why);
           }) == detail::Header::Entry;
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
            auto [it, added] = byPath_.emplace(joinedNames(names), i);
            if (!added)
                it->second = kNone;
            else if (!source_->carriable(i))
                it->second = kNone;
        }
    }

    // The entry that writes the file names[...] of this size, or kNone.
    std::size_t lookup(const std::vector<std::string>& names, struct archive_entry* e) const {
        auto it = byPath_.find(joinedNames(names));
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

// Copies the entry's data into the file out has begun; on Failed the file
// is dropped and why says what went wrong, on Cancelled it is dropped.
EntryResult copyEntryData(struct archive* a, DiskWriter& out, JobControl& job, bool countBytes,
                          const std::string& shown, std::string& why) {
    for (;;) {
        if (job.stopRequested()) {
            out.abortFile();
            return EntryResult::Cancelled;
        }
        const void* buf = nullptr;
        std::size_t size = 0;
        la_int64_t offset = 0;
        int r = archive_read_data_block(a, &buf, &size, &offset);
        if (r == ARCHIVE_EOF) return EntryResult::Done;
        if (r != ARCHIVE_OK) {
            out.abortFile();
            const std::string detail = libraryError(a);
            if (detail.find("assphrase") != std::string::npos)
                why = shown + "：密码错误或缺少密码";
            else
                why = shown + " 数据错误：" + detail;
            return EntryResult::Failed;
        }
        if (!out.write(buf, size, offset)) {
            out.abortFile();
            why = "无法写入 " + shown + "：" + systemError(out.lastErrno());
            return EntryResult::Failed;
        }
        if (countBytes) job.addDone(size);
    }
}

// The entry's modification time in mtime, or null when the archive has none.
const struct timespec* entryTime(struct archive_entry* e, struct timespec& mtime) {
    if (!archive_entry_mtime_is_set(e)) return nullptr;
    mtime.tv_sec = archive_entry_mtime(e);
    mtime.tv_nsec = archive_entry_mtime_nsec(e);
    return &mtime;
}

// Writes the entry's data to the file names[...]. A file is complete or not
// there at all: a failing entry (wrong password, bad data, a cut archive, a
// size other than the archive declares, a full disk) leaves no partial or
// zero-filled file, an older file of that name stays, and the job is told why.
EntryResult writeFileOnce(struct archive* a, struct archive_entry* e,
                          const std::vector<std::string>& names, DiskWriter& out, JobControl& job,
                          bool countBytes, EntryRecorder* recorder, std::string& why) {
    const std::string shown = joinedNames(names);
    // Looked up first: the entry's data checks (CRC) have passed only once
    // the whole entry has been read without error.
    std::size_t source = recorder ? recorder->lookup(names, e) : EntryRecorder::kNone;
    mode_t mode = (archive_entry_perm(e) & 0777) | 0600;
    if (!out.beginFile(names, mode)) {
        why = "无法写入 " + shown + "：" + systemError(out.lastErrno());
        return EntryResult::Failed;
    }
    if (EntryResult r = copyEntryData(a, out, job, countBytes, shown, why); r != EntryResult::Done)
        return r;
    // The file holds exactly what was decompressed and checked. A declared
    // size it does not reach (or passes) is a lying or damaged entry: the
    // readers compare only part of the size, or none for stored RAR data.
    if (archive_entry_size_is_set(e) &&
        out.size() != static_cast<std::uint64_t>(archive_entry_size(e))) {
        out.abortFile();
        why = shown + " 的大小与压缩包记载不符（记载 " + std::to_string(archive_entry_size(e)) +
              " 字节，实际 " + std::to_string(out.size()) + " 字节）";
        return EntryResult::Failed;
    }
    struct timespec mtime {};
    struct stat written {};
    bool record = source != EntryRecorder::kNone;
    if (!out.commit(entryTime(e, mtime), record ? &written : nullptr)) {
        why = "无法写入 " + shown + "：" + systemError(out.lastErrno());
        return EntryResult::Failed;
    }
    if (record) recorder->record(source, written);
    return EntryResult::Done;
}

EntryResult writeFile(struct archive* a, struct archive_entry* e,
                      const std::vector<std::string>& names, DiskWriter& out, JobControl& job,
                      bool countBytes, EntryRecorder* recorder = nullptr) {
    std::string why;
    EntryResult r = writeFileOnce(a, e, names, out, job, countBytes, recorder, why);
    if (r == EntryResult::Failed) job.fail(why);
    return r;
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
        if (!out.makeFolder(names)) {
            job.fail("无法创建文件夹 " + joinedNames(names) + "：" + systemError(out.lastErrno()));
            return EntryResult::Failed;
        }
        return EntryResult::Done;
    }
    if (type != AE_IFREG && type != 0) return EntryResult::Done;  // devices, pipes
    return writeFile(a, e, names, out, job, countBytes, recorder);
}

void extractSequential(const std::vector<std::string>& volumes, int rootFd,
                       const std::string* password, JobControl& job, EntryRecorder* recorder) {
    std::string error;
    ArchivePtr a = openArchive(volumes, password, kBigBlock, &error);
    if (!a) {
        job.fail("无法打开压缩包：" + error);
        return;
    }
    std::uint64_t total = 0;
    for (const auto& v : volumes) total += fs::fileSize(v).value_or(0);
    job.setTotal(total);
    DiskWriter out(rootFd);
    struct archive_entry* e = nullptr;
    int failures = 0;
    // Entries are written in archive order, so of two entries with one name
    // the later replaces the earlier.
    while (!job.stopRequested() && nextEntry(a.get(), &e, failures, job)) {
        if (e && extractEntry(a.get(), e, out, job, false, recorder) == EntryResult::Cancelled)
            return;
        job.setDone(static_cast<std::uint64_t>(archive_filter_bytes(a.get(), -1)));
    }
}

// ZIP entries can be read in any order, so the entries are shared out among
// threads, each with its own reader: the next free thread takes the next
// entry. Inflating, checking and writing then use every core. Entries that a
// later entry of the same name replaces are passed over, so the later wins
// as it does when the entries are written in order.
void extractZipParallel(const std::string& path, int rootFd, const std::string* password,
                        JobControl& job, const std::vector<bool>& replaced, unsigned threads,
                        EntryRecorder* recorder) {
    const std::size_t entries = replaced.size();
    std::atomic<std::size_t> next{0};
    auto worker = [&] {
        std::string error;
        ArchivePtr a = openArchive({path}, password, kBigBlock, &error);
        if (!a) {
            job.fail("无法打开压缩包：" + error);
            return;
        }
        DiskWriter out(rootFd);
        std::size_t index = 0;  // of the entry the reader is at
        int failures = 0;
        for (;;) {
            if (job.stopRequested()) return;
            std::size_t mine = next.fetch_add(1);
            if (mine >= entries) return;
            if (replaced[mine]) continue;
            struct archive_entry* e = nullptr;
            for (; index <= mine; ++index)
                if (!nextEntry(a.get(), &e, failures, job)) return;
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

// What a first look at an archive tells: the format, and for a ZIP which
// entries a later entry of the same name replaces and the sum of the sizes.
struct FirstLook {
    bool zip = false;
    std::vector<bool> replaced;  // one per entry, in archive order
    std::uint64_t total = 0;
};

// Reads the headers (for a ZIP the central directory and the local headers
// only, no data); false with error set when the archive cannot be opened.
bool firstLook(const std::vector<std::string>& volumes, const std::string* password,
               JobControl& job, FirstLook& look, std::string& error) {
    ArchivePtr a = openArchive(volumes, password, kSmallBlock, &error);
    if (!a) return false;
    struct archive_entry* e = nullptr;
    int r = archive_read_next_header(a.get(), &e);
    look.zip = (r == ARCHIVE_OK || r == ARCHIVE_WARN) &&
               (archive_format(a.get()) & ARCHIVE_FORMAT_BASE_MASK) == ARCHIVE_FORMAT_ZIP;
    if (!look.zip) return true;
    std::unordered_map<std::string, std::size_t> lastOf;
    std::vector<std::string> names;
    int failures = 0;
    JobControl headers;  // header failures count when extracting
    do {
        std::size_t i = look.replaced.size();
        look.replaced.push_back(false);
        if (!e) continue;
        if (archive_entry_size_is_set(e)) look.total += archive_entry_size(e);
        if (detail::entryPathNames(entryPath(e), names) && archive_entry_filetype(e) != AE_IFDIR) {
            auto [it, added] = lastOf.emplace(joinedNames(names), i);
            if (!added) {
                look.replaced[it->second] = true;
                it->second = i;
            }
        }
        if (job.stopRequested()) break;
    } while (nextEntry(a.get(), &e, failures, headers));
    return true;
}

// True when the names are the same, ASCII letters compared without case.
bool sameNameAnyCase(const std::string& x, const std::string& y) {
    auto fold = [](char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 32) : c; };
    return x.size() == y.size() && std::equal(x.begin(), x.end(), y.begin(),
                                              [&](char c, char d) { return fold(c) == fold(d); });
}

unsigned threadCount(unsigned wanted) {
    if (wanted) return wanted;
    unsigned hw = std::thread::hardware_concurrency();
    return std::clamp(hw, 1u, 4u);
}

}  // namespace

namespace detail {

// The archive's volumes (itself alone, or its multi-volume set); false, with
// the job failed, when the file or one of its volumes is not there.
static bool wholeSet(const std::string& archive, VolumeSet& set, JobControl& job) {
    if (!fs::isFile(archive)) {
        job.fail("找不到压缩包 " + archive);
        return false;
    }
    set = volumeSet(archive);
    if (!set.missing.empty()) {
        job.fail("分卷不全：缺少 " + set.missing);
        return false;
    }
    return true;
}

void extractArchive(const std::string& archive, const std::string& outDir,
                    const std::string* password, JobControl& job, unsigned threads,
                    zip::SourceIndex* index) {
    // What an earlier extraction left in the index goes now: it holds one
    // archive (and its open descriptor) at most.
    if (index) index->clear();
    VolumeSet set;
    if (!wholeSet(archive, set, job)) return;
    int rootFd = openOutDir(outDir);
    if (rootFd < 0) {
        job.fail("无法创建文件夹 " + outDir + "：" + systemError(errno));
        return;
    }
    FirstLook look;
    std::string error;
    if (!firstLook(set.files, password, job, look, error)) {
        ::close(rootFd);
        job.fail("无法打开压缩包：" + error);
        return;
    }
    const bool zip = look.zip;
    std::unique_ptr<EntryRecorder> recorder;
    if (zip && index && !job.stopRequested())
        if (auto source = zip::SourceArchive::open(archive))
            recorder = std::make_unique<EntryRecorder>(std::move(source));
    threads = threadCount(threads);
    if (zip && look.replaced.size() > 1 && threads > 1 && !job.stopRequested()) {
        job.setTotal(look.total);
        extractZipParallel(archive, rootFd, password, job, look.replaced,
                           static_cast<unsigned>(
                               std::min<std::size_t>(threads, look.replaced.size())),
                           recorder.get());
    } else if (!job.stopRequested()) {
        extractSequential(set.files, rootFd, password, job, recorder.get());
    }
    ::close(rootFd);
    if (recorder) recorder->install(*index);
}

void extractOneEntry(const std::string& archive, const std::string& outDir,
                     const std::string& innerPath, JobControl& job) {
    std::vector<std::string> wanted;
    if (!entryPathNames(innerPath, wanted)) return;
    VolumeSet set;
    if (!wholeSet(archive, set, job)) return;
    std::string error;
    ArchivePtr a = openArchive(set.files, nullptr, kSmallBlock, &error);
    if (!a) {
        job.fail("无法打开压缩包：" + error);
        return;
    }
    struct archive_entry* e = nullptr;
    int failures = 0;
    std::vector<std::string> names;
    // The whole directory is read: of two entries with the name, the later
    // is the one that counts.
    EntryResult last = EntryResult::Done;
    std::string lastWhy;
    while (!job.stopRequested() && nextEntry(a.get(), &e, failures, job)) {
        if (!e || archive_entry_filetype(e) != AE_IFREG || archive_entry_hardlink(e)) continue;
        if (!entryPathNames(entryPath(e), names) || names.size() != wanted.size() ||
            !std::equal(names.begin(), names.end(), wanted.begin(), sameNameAnyCase))
            continue;
        int rootFd = openOutDir(outDir);
        if (rootFd < 0) {
            job.fail("无法创建文件夹 " + outDir + "：" + systemError(errno));
            return;
        }
        {
            DiskWriter out(rootFd);
            if (archive_entry_size_is_set(e)) job.setTotal(archive_entry_size(e));
            lastWhy.clear();
            last = writeFileOnce(a.get(), e, {wanted.back()}, out, job, true, nullptr, lastWhy);
        }
        ::close(rootFd);
        if (last == EntryResult::Cancelled) return;
    }
    if (last == EntryResult::Failed) job.fail(lastWhy);
}

}  // namespace detail

Outcome LibarchiveTool::extractAll(const std::string& archive, const std::string& outDir,
                                   const RunOptions& opt) {
    return detail::runJob(
        pump_, opt,
        [&](detail::JobControl& job) {
            detail::extractArchive(archive, outDir, nullptr, job, 0, &extracted_);
        },
        &error_);
}

Outcome LibarchiveTool::extractAllWithPassword(const std::string& archive,
                                               const std::string& password,
                                               const std::string& outDir, const RunOptions& opt) {
    return detail::runJob(
        pump_, opt,
        [&](detail::JobControl& job) {
            detail::extractArchive(archive, outDir, &password, job, 0, &extracted_);
        },
        &error_);
}

Outcome LibarchiveTool::extractOne(const std::string& archive, const std::string& outDir,
                                   const std::string& innerPath, const RunOptions& opt) {
    return detail::runJob(
        pump_, opt,
        [&](detail::JobControl& job) { detail::extractOneEntry(archive, outDir, innerPath, job); },
        &error_);
}

Outcome LibarchiveTool::addToZip(const std::string& zipFile,
                                 const std::vector<std::string>& sources, const RunOptions& opt) {
    return detail::runJob(
        pump_, opt,
        [&](detail::JobControl& job) {
            zip::WriterOptions options;
            options.sources = &extracted_;
            if (!zip::addToZip(zipFile, sources, job, options) && !job.stopRequested())
                job.fail("无法写入压缩包 " + zipFile);
        },
        &error_);
}

}  // namespace kestrow::archive
