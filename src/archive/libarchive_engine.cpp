#include "archive/libarchive_engine.h"

#include <archive.h>
#include <archive_entry.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <unordered_map>

#include "archive/archive_job.h"
#include "archive/disk_writer.h"
#include "archive/entry_names.h"
#include "archive/libarchive_reader.h"
#include "archive/library_words.h"
#include "archive/rar_headers.h"
#include "archive/staging.h"
#include "archive/volumes.h"
#include "archive/zip_reader.h"
#include "archive/zip_writer.h"
#include "platform/event_pump.h"
#include "platform/files.h"
#include "platform/memory.h"
#include "platform/path_rules.h"
#include "services/fs.h"

namespace kestrow::archive {

// Why not archive_write_disk: it resolves entry paths against the process's
// current folder, and its secure flags (SECURE_NODOTDOT, SECURE_SYMLINKS,
// SECURE_NOABSOLUTEPATHS) refuse the absolute paths that would name our
// output folder, so it could only be used after a chdir, which is process-wide
// and unsafe with the GUI's and our own threads. The writer below gives the
// same guarantees relative to an open handle on the output folder: entry
// paths are checked name by name (no absolute path, no ".."), every folder is
// opened without following links so nothing is written through one, and
// symbolic-link and hard-link entries are never created.

namespace {

using detail::JobControl;

constexpr std::size_t kBigBlock = 1 << 20;     // reading a whole archive
constexpr std::size_t kSmallBlock = 16 << 10;  // looking for one entry
// Files of at least kReserveFrom bytes get their disk room set aside
// kReserveStep ahead of their writes: the file system then allocates once
// per step instead of once per block written (a quarter less system time
// for writing large files on ext4). Small files take no extra call.
constexpr std::uint64_t kReserveFrom = 1 << 20;
constexpr std::uint64_t kReserveStep = 8 << 20;

using detail::entryPath;
using detail::joinedNames;
using detail::libraryError;
using detail::libraryWords;
using detail::openArchive;
using ArchivePtr = detail::ReaderPtr;

// The words a user sees for a failed system call.
std::string systemError(int err) {
#ifdef EDQUOT
    if (err == EDQUOT) return "磁盘空间不足";
#endif
    if (err == ENOSPC) return "磁盘空间不足";
    if (err == EACCES || err == EPERM || err == EROFS) return "没有写入权限";
    if (err == EILSEQ)
        return "此系统不能使用这个名称（含有不允许的字符、末尾有空格或句点，或是设备名）";
    if (err == 0) return "无法写入";
    return std::strerror(err);
}

int openOutDir(const std::string& outDir) {
    if (!fs::makeDirs(outDir)) return -1;
    return platform::files::openFolder(outDir);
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

// Copies the entry's data into the file out has begun, and into crc; on
// Failed the file is dropped and why says what went wrong, on Cancelled it
// is dropped.
EntryResult copyEntryData(struct archive* a, DiskWriter& out, JobControl& job, bool countBytes,
                          const std::string& shown, std::string& why, DataCrc& crc) {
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
            why = shown + "：" + libraryWords(libraryError(a));
            return EntryResult::Failed;
        }
        if (!out.write(buf, size, offset)) {
            out.abortFile();
            why = "无法写入 " + platform::displayPath(shown) + "：" + systemError(out.lastErrno());
            return EntryResult::Failed;
        }
        crc.add(buf, size, offset);
        if (countBytes) job.addDone(size);
    }
}

// The entry's modification time in mtime, or null when the archive has none.
const DiskWriter::Modified* entryTime(struct archive_entry* e, DiskWriter::Modified& mtime) {
    if (!archive_entry_mtime_is_set(e)) return nullptr;
    mtime.sec = archive_entry_mtime(e);
    mtime.nsec = archive_entry_mtime_nsec(e);
    return &mtime;
}

// Writes the entry's data to the file names[...]. A file is complete or not
// there at all: a failing entry (wrong password, bad data, a cut archive, a
// size other than the archive declares, data that does not give the CRC its
// RAR headers carry, a full disk) leaves no partial or zero-filled file, an
// older file of that name stays, and the job is told why.
EntryResult writeFileOnce(struct archive* a, struct archive_entry* e,
                          const std::vector<std::string>& names, DiskWriter& out, JobControl& job,
                          bool countBytes, std::string& why,
                          std::optional<std::uint32_t> expectedCrc = std::nullopt) {
    const std::string shown = joinedNames(names);
    const auto mode = static_cast<std::uint32_t>((archive_entry_perm(e) & 0777) | 0600);
    if (!out.beginFile(names, mode)) {
        why = "无法写入 " + platform::displayPath(shown) + "：" + systemError(out.lastErrno());
        return EntryResult::Failed;
    }
    DataCrc crc;
    if (EntryResult r = copyEntryData(a, out, job, countBytes, shown, why, crc);
        r != EntryResult::Done)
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
    // libarchive compares no CRC of stored RAR data: the headers' is
    // compared here.
    if (crc.contradicts(expectedCrc)) {
        out.abortFile();
        why = crcMismatch(shown);
        return EntryResult::Failed;
    }
    DiskWriter::Modified mtime;
    if (!out.commit(entryTime(e, mtime))) {
        why = "无法写入 " + platform::displayPath(shown) + "：" + systemError(out.lastErrno());
        return EntryResult::Failed;
    }
    return EntryResult::Done;
}

EntryResult writeFile(struct archive* a, struct archive_entry* e,
                      const std::vector<std::string>& names, DiskWriter& out, JobControl& job,
                      bool countBytes, std::optional<std::uint32_t> expectedCrc) {
    std::string why;
    EntryResult r = writeFileOnce(a, e, names, out, job, countBytes, why, expectedCrc);
    if (r == EntryResult::Failed) job.fail(why);
    return r;
}

// Extracts one entry below the output folder, or passes it over; a file's
// data must give expectedCrc when it is set.
EntryResult extractEntry(struct archive* a, struct archive_entry* e, DiskWriter& out,
                         JobControl& job, bool countBytes,
                         std::optional<std::uint32_t> expectedCrc) {
    // Links are never created: a link made by one entry could carry a later
    // entry out of the output folder.
    if (detail::isLinkEntry(e)) return EntryResult::Done;
    auto type = archive_entry_filetype(e);
    std::vector<std::string> names;
    if (!detail::entryPathNames(entryPath(e), names)) return EntryResult::Done;
    if (type == AE_IFDIR) {
        if (!out.makeFolder(names)) {
            job.fail("无法创建文件夹 " + platform::displayPath(joinedNames(names)) + "：" +
                     systemError(out.lastErrno()));
            return EntryResult::Failed;
        }
        return EntryResult::Done;
    }
    if (type != AE_IFREG && type != 0) return EntryResult::Done;  // devices, pipes
    return writeFile(a, e, names, out, job, countBytes, expectedCrc);
}

// RAR and 7z archives, read in order: of two entries with one name the
// later replaces the earlier.
void extractSequential(const std::vector<std::string>& volumes, int rootFd,
                       const std::string* password, JobControl& job) {
    std::string error;
    ArchivePtr a = openArchive(volumes, password, kBigBlock, &error);
    if (!a) {
        job.fail("无法打开压缩包：" + libraryWords(error));
        return;
    }
    std::uint64_t total = 0;
    for (const auto& v : volumes) total += fs::fileSize(v).value_or(0);
    job.setTotal(total);
    // The CRCs a RAR's headers carry (none for 7z, which libarchive checks).
    // A set that ends before its end block would read as a sound one that
    // lacks the entries cut off.
    RarHeaders headers = readRarHeaders(volumes);
    if (std::string cut = cutSetProblem(headers) + detail::sevenZipStartProblem(volumes[0]);
        !cut.empty()) {
        job.fail(cut);
        return;
    }
    RarChecksums crcs(std::move(headers));
    DiskWriter out(rootFd, true);  // the staging folder of extractArchive
    EntryNameRule names;
    struct archive_entry* e = nullptr;
    int failures = 0;
    while (!job.stopRequested() && nextEntry(a.get(), &e, failures, job)) {
        if (!e) continue;
        // A name that is a path elsewhere, or lands on an earlier entry's
        // file, fails the package: nothing is passed over unsaid.
        const auto f = names.add(entryPath(e), archive_entry_filetype(e) == AE_IFDIR);
        if (f && f->grade == install::Grade::Error) {
            job.fail(f->text);
            return;
        }
        if (extractEntry(a.get(), e, out, job, false, crcs.expected(e)) == EntryResult::Cancelled)
            return;
        job.setDone(static_cast<std::uint64_t>(archive_filter_bytes(a.get(), -1)));
    }
}

// The first error of the name rule over a ZIP's directory, "" when none.
std::string zipNameError(const zip::ZipArchive& zip) {
    EntryNameRule names;
    const auto& entries = zip.directory().entries;
    names.reserve(entries.size(), zip::nameBytes(zip.directory()));
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const auto f = names.add(zip.utf8Name(i), zip::isFolderEntry(entries[i]));
        if (f && f->grade == install::Grade::Error) return f->text;
    }
    return {};
}

// The entries of a ZIP written below the output folder, shared among the
// reader's workers, each with its own disk writer. A file is complete or not
// there at all; of two entries with one name, the later wins (the earlier is
// passed over); folders are made, links never; names that would leave the
// output folder are passed over. Files written whole from carriable entries
// are noted for the ZIP writer (zip::SourceIndex).
class ZipExtraction : public zip::EntryJob {
public:
    // freshRoot: rootFd is a staging folder of this extraction's own
    // (DiskWriter).
    ZipExtraction(std::shared_ptr<zip::ZipArchive> zip, int rootFd, bool freshRoot, JobControl& job,
                  std::optional<std::size_t> only = std::nullopt,
                  std::string onlyName = std::string())
        : zip_(std::move(zip)), rootFd_(rootFd), freshRoot_(freshRoot), job_(job), only_(only) {
        const auto& entries = zip_->directory().entries;
        usable_.assign(entries.size(), false);
        replaced_.assign(entries.size(), false);
        // One entry asked for by the caller, who found it by its name.
        if (only_) {
            onlyName_ = {std::move(onlyName)};
            usable_[*only_] = true;
            return;
        }
        // Room for every file up front: the list is added to from the
        // workers' threads, where each doubling would leave its old copy
        // behind in the thread's own heap.
        written_.reserve(entries.size());
        // Of two files with one path the later is written. The paths are
        // told apart by their hashes, and compared only where two hashes
        // meet: a package of 100,000 small files keeps no second list of
        // its names (a worker splits an entry's name when it writes it).
        std::vector<std::pair<std::size_t, std::size_t>> keys;  // hash, entry
        std::vector<std::string> names;
        const std::hash<std::string> hash;
        for (std::size_t i = 0; i < entries.size(); ++i) {
            usable_[i] = detail::entryPathNames(zip_->utf8Name(i), names);
            if (usable_[i] && !zip::isFolderEntry(entries[i]))
                keys.emplace_back(hash(joinedNames(names)), i);
        }
        std::sort(keys.begin(), keys.end());
        for (std::size_t run = 0; run < keys.size();) {
            std::size_t end = run + 1;
            while (end < keys.size() && keys[end].first == keys[run].first) ++end;
            if (end - run > 1) {
                std::unordered_map<std::string, std::size_t> lastOf;
                for (std::size_t k = run; k < end; ++k) {
                    const std::size_t i = keys[k].second;  // in entry order within the run
                    auto [it, added] = lastOf.emplace(pathOf(i), i);
                    if (!added) {
                        replaced_[it->second] = true;
                        it->second = i;
                    }
                }
            }
            run = end;
        }
    }

    void workers(unsigned count) override {
        for (unsigned w = 0; w < count; ++w)
            workers_.push_back(std::make_unique<Worker>(rootFd_, freshRoot_));
    }

    bool wants(std::size_t entry) const override { return !only_ || *only_ == entry; }

    zip::EntrySink* begin(std::size_t i, unsigned w) override {
        const zip::CentralEntry& e = zip_->directory().entries[i];
        Worker& worker = *workers_[w];
        worker.writing = false;
        if (!usable_[i] || zip::isLinkEntry(e) || replaced_[i]) return nullptr;
        if (only_)
            worker.names = onlyName_;
        else
            detail::entryPathNames(zip_->utf8Name(i), worker.names);
        if (zip::isFolderEntry(e)) {
            if (!worker.out.makeFolder(worker.names))
                job_.fail("无法创建文件夹 " + platform::displayPath(pathOf(i)) + "：" +
                          systemError(worker.out.lastErrno()));
            return nullptr;
        }
        if (!worker.out.beginFile(worker.names, zip::entryMode(e) | 0600)) {
            job_.fail("无法写入 " + platform::displayPath(pathOf(i)) + "：" +
                      systemError(worker.out.lastErrno()));
            return nullptr;
        }
        worker.writing = true;
        worker.written = 0;
        worker.reserved = 0;
        worker.declared = e.size >= kReserveFrom ? e.size : 0;
        return &worker;
    }

    void end(std::size_t i, unsigned w, zip::EntryStatus status, const std::string& why) override {
        Worker& worker = *workers_[w];
        if (status == zip::EntryStatus::Ok && worker.writing) {
            commit(i, worker);
        } else if (worker.writing) {
            worker.out.abortFile();
        }
        worker.writing = false;
        if (status == zip::EntryStatus::SinkFailed)
            job_.fail("无法写入 " + platform::displayPath(pathOf(i)) + "：" +
                      systemError(worker.out.lastErrno()));
        else if (status == zip::EntryStatus::Damaged || status == zip::EntryStatus::Unsupported)
            job_.fail(why);
    }

    // The files written whole that the ZIP writer may carry over, into index
    // (what it held goes).
    void install(zip::SourceIndex& index) {
        written_.sort();
        index = std::move(written_);
    }

private:
    struct Worker : zip::EntrySink {
        Worker(int rootFd, bool freshRoot) : out(rootFd, freshRoot) {}
        bool write(const unsigned char* data, std::size_t size) override {
            // A large file's disk room is set aside a step ahead of its
            // writes, up to the size the directory gives (no more: a size
            // that lies takes at most one step of room until it fails).
            if (written + size > reserved && reserved < declared) {
                reserved = std::min(declared, written + size + kReserveStep);
                out.reserve(reserved);
            }
            const bool ok = out.write(data, size, static_cast<std::int64_t>(written));
            written += size;
            return ok;
        }
        DiskWriter out;
        std::vector<std::string> names;  // of the entry being written
        bool writing = false;
        std::uint64_t written = 0;
        std::uint64_t declared = 0;  // the entry's size when its room is set aside, else 0
        std::uint64_t reserved = 0;
    };
    void commit(std::size_t i, Worker& worker) {
        const zip::CentralEntry& e = zip_->directory().entries[i];
        const std::int64_t t = zip::entryTime(e);
        const DiskWriter::Modified mtime{t, 0};
        platform::files::FileInfo written;
        if (!worker.out.commit(t >= 0 ? &mtime : nullptr, &written)) {
            job_.fail("无法写入 " + platform::displayPath(pathOf(i)) + "：" +
                      systemError(worker.out.lastErrno()));
            return;
        }
        if (!zip_->carriable(i)) return;
        std::lock_guard lock(writtenMutex_);
        written_.add(written.device, written.id, {zip_, i});
    }

    std::shared_ptr<zip::ZipArchive> zip_;
    int rootFd_;
    bool freshRoot_;
    JobControl& job_;
    std::optional<std::size_t> only_;
    // The entry's path below the output folder, as the messages name it.
    std::string pathOf(std::size_t i) const {
        if (only_) return joinedNames(onlyName_);
        std::vector<std::string> names;
        detail::entryPathNames(zip_->utf8Name(i), names);
        return joinedNames(names);
    }

    std::vector<std::string> onlyName_;
    std::vector<bool> usable_, replaced_;
    std::vector<std::unique_ptr<Worker>> workers_;
    std::mutex writtenMutex_;
    zip::SourceIndex written_;
};

zip::ReadOptions readOptions(JobControl& job, const std::string* password, unsigned threads) {
    zip::ReadOptions options;
    options.threads = threads;
    options.password = password;
    options.stopRequested = [&job] { return job.stopRequested(); };
    return options;
}

// A ZIP's entries below the output folder (a staging folder of its own), read
// by the ZIP reader.
void extractZip(const std::string& archive, int rootFd, const std::string* password,
                JobControl& job, unsigned threads, zip::SourceIndex* index,
                std::shared_ptr<zip::ZipArchive> zip, filehash::SharedReadHash* seen) {
    std::string why;
    if (!zip) zip = zip::ZipArchive::open(archive, &why);
    if (!zip) {
        job.fail(why);
        return;
    }
    if (why = zipNameError(*zip); !why.empty()) {
        job.fail(why);
        return;
    }
    // What the checks before took (the space check's and the name rule's
    // lists of every entry) goes back to the system before the workers
    // allocate in heaps of their own, and what the workers took once they
    // have ended: a package of 100,000 entries peaks 4 MiB lower.
    platform::releaseFreedMemory();
    std::uint64_t total = 0;
    for (const auto& e : zip->directory().entries) total += e.size;
    job.setTotal(total);
    ZipExtraction extraction(zip, rootFd, true, job);
    zip::ReadOptions options = readOptions(job, password, threads);
    options.bytesDone = &job.doneCounter();
    options.seen = seen;
    zip::readEntries(archive, *zip, extraction, options);
    platform::releaseFreedMemory();
    if (index && !job.failed() && !job.stopRequested()) extraction.install(*index);
}

// True when the names are the same, ASCII letters compared without case.
bool sameNameAnyCase(const std::string& x, const std::string& y) {
    auto fold = [](char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 32) : c; };
    return x.size() == y.size() && std::equal(x.begin(), x.end(), y.begin(),
                                              [&](char c, char d) { return fold(c) == fold(d); });
}

}  // namespace

namespace detail {

// The archive's volumes (itself alone, or its multi-volume set); false, with
// the job failed, when the file or one of its volumes is not there.
static bool wholeSet(const std::string& archive, VolumeSet& set, JobControl& job) {
    if (!fs::isFile(archive)) {
        job.fail("找不到压缩包 " + platform::displayPath(archive));
        return false;
    }
    set = volumeSet(archive);
    if (!set.missing.empty()) {
        job.fail("分卷不全：缺少 " + platform::displayPath(set.missing));
        return false;
    }
    return true;
}

void extractArchive(const std::string& archive, const std::string& outDir,
                    const std::string* password, JobControl& job, unsigned threads,
                    zip::SourceIndex* index, std::shared_ptr<zip::ZipArchive> opened,
                    filehash::SharedReadHash* seen) {
    // What an earlier extraction left in the index goes now: it holds one
    // archive (and its open descriptor) at most.
    if (index) index->clear();
    VolumeSet set;
    if (!wholeSet(archive, set, job)) return;
    // Nothing reaches outDir before the whole archive went through: a
    // package that fails or is stopped leaves the output as it was.
    StagingFolder stage(outDir);
    int rootFd = stage.ok() ? openOutDir(stage.path()) : -1;
    if (rootFd < 0) {
        job.fail(stage.ok() ? "无法创建文件夹 " + platform::displayPath(stage.path()) + "：" +
                                  systemError(errno)
                            : stage.why());
        return;
    }
    zip::SourceIndex written;
    if (opened || zip::readAsZip(archive))
        extractZip(archive, rootFd, password, job, threads, &written, std::move(opened), seen);
    else
        extractSequential(set.files, rootFd, password, job);
    platform::files::close(rootFd);
    if (job.failed() || job.stopRequested()) return;
    if (!stage.commit()) {
        job.fail(stage.why());
        return;
    }
    if (index) *index = std::move(written);
}

// The entry innerPath of a ZIP (the last of that name, whatever its case)
// into outDir under the last name of innerPath; its record checked as every
// entry's is. Other entries are not read.
void extractOneZipEntry(const std::string& archive, const std::string& outDir,
                        const std::vector<std::string>& wanted, JobControl& job,
                        std::shared_ptr<zip::ZipArchive> zip) {
    std::string why;
    if (!zip) zip = zip::ZipArchive::open(archive, &why);
    if (!zip) {
        job.fail(why);
        return;
    }
    // A second param.sfo smuggled in under a name made plain the same.
    if (why = zipNameError(*zip); !why.empty()) {
        job.fail(why);
        return;
    }
    std::optional<std::size_t> found;
    std::vector<std::string> names;
    const auto& entries = zip->directory().entries;
    for (std::size_t i = 0; i < entries.size(); ++i)
        if (!zip::isFolderEntry(entries[i]) && !zip::isLinkEntry(entries[i]) &&
            entryPathNames(zip->utf8Name(i), names) && names.size() == wanted.size() &&
            std::equal(names.begin(), names.end(), wanted.begin(), sameNameAnyCase))
            found = i;
    if (!found) return;
    int rootFd = openOutDir(outDir);
    if (rootFd < 0) {
        job.fail("无法创建文件夹 " + platform::displayPath(outDir) + "：" + systemError(errno));
        return;
    }
    job.setTotal(entries[*found].size);
    {
        ZipExtraction extraction(zip, rootFd, false, job, found, wanted.back());
        zip::ReadOptions options = readOptions(job, nullptr, 1);
        options.bytesDone = &job.doneCounter();
        zip::readEntries(archive, *zip, extraction, options);
    }
    platform::files::close(rootFd);
}

// True when the entry is the file wanted (its names, any case).
static bool isWanted(struct archive_entry* e, const std::vector<std::string>& wanted) {
    std::vector<std::string> names;
    if (archive_entry_filetype(e) != AE_IFREG || detail::isLinkEntry(e)) return false;
    return entryPathNames(entryPath(e), names) && names.size() == wanted.size() &&
           std::equal(names.begin(), names.end(), wanted.begin(), sameNameAnyCase);
}

// Writes the entry a stands at into outDir under the name wanted, in
// whole or not at all; why says what failed.
static EntryResult writeWanted(struct archive* a, struct archive_entry* e,
                               const std::string& outDir, const std::string& name, JobControl& job,
                               std::string& why) {
    int rootFd = openOutDir(outDir);
    if (rootFd < 0) {
        why = "无法创建文件夹 " + platform::displayPath(outDir) + "：" + systemError(errno);
        return EntryResult::Failed;
    }
    EntryResult r;
    {
        DiskWriter out(rootFd);
        if (archive_entry_size_is_set(e)) job.setTotal(archive_entry_size(e));
        why.clear();
        r = writeFileOnce(a, e, {name}, out, job, true, why);
    }
    platform::files::close(rootFd);
    return r;
}

static void extractOneLibraryEntry(const std::string& archive, const VolumeSet& set,
                                   const std::string& outDir,
                                   const std::vector<std::string>& wanted, JobControl& job);

void extractOneEntry(const std::string& archive, const std::string& outDir,
                     const std::string& innerPath, JobControl& job,
                     std::shared_ptr<zip::ZipArchive> opened) {
    std::vector<std::string> wanted;
    if (!entryPathNames(innerPath, wanted)) return;
    VolumeSet set;
    if (!wholeSet(archive, set, job)) return;
    if (opened || zip::readAsZip(archive))
        extractOneZipEntry(archive, outDir, wanted, job, std::move(opened));
    else
        extractOneLibraryEntry(archive, set, outDir, wanted, job);
}

// The same for the formats libarchive reads, in archive order.
static void extractOneLibraryEntry(const std::string& archive, const VolumeSet& set,
                                   const std::string& outDir,
                                   const std::vector<std::string>& wanted, JobControl& job) {
    std::string error;
    ArchivePtr a = openArchive(set.files, nullptr, kSmallBlock, &error);
    if (!a) {
        job.fail("无法打开压缩包：" + libraryWords(error));
        return;
    }
    if (const std::string cut =
            cutSetProblem(readRarHeaders(set.files)) + detail::sevenZipStartProblem(archive);
        !cut.empty()) {
        job.fail(cut);
        return;
    }
    struct archive_entry* e = nullptr;
    int failures = 0;
    EntryNameRule rule;
    // The whole directory is read: a name the rule refuses (a second entry
    // of the name among them) fails the job.
    EntryResult last = EntryResult::Done;
    std::string lastWhy;
    bool wrote = false;
    while (!job.stopRequested() && nextEntry(a.get(), &e, failures, job)) {
        if (!e) continue;
        if (const auto f = rule.add(entryPath(e), archive_entry_filetype(e) == AE_IFDIR);
            f && f->grade == install::Grade::Error) {
            // What an earlier entry of the name wrote goes too.
            if (wrote) fs::removeFile(outDir + "/" + wanted.back());
            job.fail(f->text);
            return;
        }
        if (!isWanted(e, wanted)) continue;
        last = writeWanted(a.get(), e, outDir, wanted.back(), job, lastWhy);
        wrote = wrote || last == EntryResult::Done;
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
            detail::extractArchive(archive, outDir, nullptr, job, 0, &extracted_, opt.opened,
                                   opt.seen);
        },
        &error_);
}

Outcome LibarchiveTool::extractAllWithPassword(const std::string& archive,
                                               const std::string& password,
                                               const std::string& outDir, const RunOptions& opt) {
    return detail::runJob(
        pump_, opt,
        [&](detail::JobControl& job) {
            detail::extractArchive(archive, outDir, &password, job, 0, &extracted_, opt.opened,
                                   opt.seen);
        },
        &error_);
}

Outcome LibarchiveTool::extractOne(const std::string& archive, const std::string& outDir,
                                   const std::string& innerPath, const RunOptions& opt) {
    return detail::runJob(
        pump_, opt,
        [&](detail::JobControl& job) {
            detail::extractOneEntry(archive, outDir, innerPath, job, opt.opened);
        },
        &error_);
}

void LibarchiveTool::letGo(const std::string& archive) {
    if (const auto st = platform::files::infoOf(archive))
        extracted_.forgetArchive(st->device, st->id);
}

Outcome LibarchiveTool::addToZip(const std::string& zipFile,
                                 const std::vector<std::string>& sources, const RunOptions& opt) {
    return detail::runJob(
        pump_, opt,
        [&](detail::JobControl& job) {
#ifdef _WIN32
            // The archive added to may be the one the files came from, held
            // open for its data: Windows replaces no open file.
            letGo(zipFile);
#endif
            zip::WriterOptions options;
            options.sources = &extracted_;
            if (!zip::addToZip(zipFile, sources, job, options) && !job.stopRequested() &&
                !job.failed())
                job.fail("无法写入压缩包 " + platform::displayPath(zipFile));
        },
        &error_);
}

}  // namespace kestrow::archive
