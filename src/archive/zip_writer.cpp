#include "archive/zip_writer.h"

#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <set>
#include <unordered_set>
#include <utility>

#include "archive/archive_job.h"
#include "archive/disk_writer.h"
#include "archive/zip_pipeline.h"
#include "archive/zip_reader.h"
#include "platform/files.h"
#include "services/fs.h"

namespace kestrow::archive::zip {

namespace {

using detail::JobControl;
namespace files = platform::files;
using files::FileInfo;

// ---- what to add -------------------------------------------------------------

using FileIds = std::set<std::pair<std::uint64_t, std::uint64_t>>;

// The type bits of a folder and of a file in a ZIP's Unix attributes.
constexpr std::uint32_t kUnixFolder = 0040000, kUnixFile = 0100000;

void addItem(Items& items, const std::string& name, const std::string& path, const FileInfo& st,
             bool folder) {
    auto it = std::make_unique<Item>();
    it->name = folder ? name + "/" : name;
    it->path = path;
    it->folder = folder;
    it->size = folder ? 0 : st.size;
    it->mtime = st.mtimeSec;
    it->mode = st.mode | (folder ? kUnixFolder : kUnixFile);
    it->dev = st.device;
    it->ino = st.id;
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
        auto st = files::infoOf(path, false);
        if (!st) continue;
        if (st->link()) {
            // A link to a file is stored as that file; links to folders are
            // not followed, so a walk never loops or leaves the tree.
            st = files::infoOf(path, true);
            if (!st || !st->regular()) continue;
        }
        if (skip.count({st->device, st->id})) continue;
        std::string entry = prefix + name;
        if (st->folder()) {
            addItem(items, entry, path, *st, true);
            walkFolder(items, path, entry + "/", skip, job);
        } else if (st->regular()) {
            addItem(items, entry, path, *st, false);
        }
    }
}

void collectSources(Items& items, const std::vector<std::string>& sources, const FileIds& skip,
                    JobControl& job) {
    for (std::string src : sources) {
        while (src.size() > 1 && src.back() == '/') src.pop_back();
        const auto st = src.empty() ? std::nullopt : files::infoOf(src);
        if (!st) continue;  // missing: nothing to add
        if (skip.count({st->device, st->id})) continue;
        std::string base = fs::fileName(src);
        if (st->folder()) {
            if (base.empty() || base == "." || base == "..") {
                walkFolder(items, src, "", skip, job);  // the folder's content at the top
            } else {
                addItem(items, base, src, *st, true);
                walkFolder(items, src, base + "/", skip, job);
            }
        } else if (st->regular()) {
            addItem(items, base, src, *st, false);
        }
    }
}

// ---- the writer ----------------------------------------------------------------

// Writes the new entries in order, taking each file's chunks from the
// compression pipeline as they are ready.
class EntryWriter {
public:
    EntryWriter(Items& items, int out, std::uint64_t offset, JobControl& job,
                const WriterOptions& opt)
        : items_(items), out_(out), pos_(offset), job_(job), opt_(opt), pipeline_(items, job, opt) {}

    // Appends the central records of what it wrote. False on a write error or
    // a cancel.
    bool run(std::vector<NewEntry>& records) {
        bool ok = pipeline_.start() && writeAll(records);
        pipeline_.stop();
        return ok;
    }

    std::uint64_t position() const { return pos_; }

private:
    // The sums of an entry's data as written.
    struct Written {
        std::uint32_t crc = 0;
        std::uint64_t compressed = 0, size = 0;
    };

    bool writeAll(std::vector<NewEntry>& records) {
        for (auto& itPtr : items_) {
            Item& it = *itPtr;
            if (job_.stopRequested()) return false;
            if (it.chunkCount) pipeline_.judge(it);
            if (it.unreadable) {
                pipeline_.pass(it);  // passed over, as an archiver warns and goes on
                continue;
            }
            if (!writeEntry(it, records)) return false;
            if (it.fd >= 0) {
                files::close(it.fd);
                it.fd = -1;
            }
        }
        return true;
    }

    // The local header, the data (carried over or from the pipeline), then
    // the CRC and sizes filled into the header. A file that could not be read
    // whole is taken out again.
    bool writeEntry(Item& it, std::vector<NewEntry>& records) {
        const CentralEntry* source =
            it.carried ? &it.origin->archive->directory().entries[it.origin->entry] : nullptr;
        NewEntry e = newEntry(it, source);
        bool local64 = opt_.forceZip64 || it.size >= kLocalZip64From ||
                       (source && source->compressedSize >= kLocalZip64From);
        std::string header = localHeader(e, local64);
        if (!writeFull(out_, header.data(), header.size())) return false;
        pos_ += header.size();

        Written w;
        bool failed = false;
        if (source) {
            if (!copyCarried(it, *source, w)) return false;
        } else if (!writeChunks(it, w, failed)) {
            return false;
        }
        if (failed) return dropEntry(e.localOffset);
        e.crc = w.crc;
        e.compressedSize = w.compressed;
        e.size = w.size;
        if (it.chunkCount && !fillInLocalHeader(e, local64)) return false;
        records.push_back(std::move(e));
        return true;
    }

    // The central record of a new entry, all but its CRC and sizes.
    NewEntry newEntry(const Item& it, const CentralEntry* source) const {
        NewEntry e;
        e.versionMadeBy = kMadeByUnix;
        e.method = source ? source->method : it.folder || it.store ? 0 : 8;
        e.versionNeeded = it.folder || e.method == 8 ? 20 : 10;
        e.flags = !isAscii(it.name) && isUtf8(it.name) ? kFlagUtf8 : 0;
        dosDateTime(it.mtime, e.dosTime, e.dosDate);
        e.externalAttr = (it.mode & 0xFFFF) << 16 | (it.folder ? 0x10 : 0);
        e.name = it.name;
        e.extra = timeExtra(it.mtime);
        e.localOffset = pos_;
        return e;
    }

    // The source entry's compressed data as it stands.
    bool copyCarried(Item& it, const CentralEntry& source, Written& w) {
        // The chunks hold nothing: hand their slots on to the compressing
        // threads first, so they work ahead while the data is copied.
        pipeline_.pass(it);
        if (!copyData(it.origin->archive->fd(), it.carriedFrom, out_, source.compressedSize, job_))
            return false;
        w.crc = source.crc;
        w.compressed = source.compressedSize;
        w.size = it.size;
        pos_ += w.compressed;
        job_.addDone(w.size);
        return true;
    }

    // The file's chunks in order; failed when one of them could not be read
    // (the rest are still taken from the pipeline). False on a write error.
    bool writeChunks(Item& it, Written& w, bool& failed) {
        for (std::size_t i = 0; i < it.chunkCount; ++i) {
            Slot& s = pipeline_.await(it.firstChunk + i);
            if (!failed && s.error) failed = true;
            if (!failed) {
                const unsigned char* data = s.deflated ? s.out.data() : s.in.data() + s.dictLen;
                std::size_t len = s.deflated ? s.out.size() : s.inLen;
                if (!writeFull(out_, data, len)) {
                    pipeline_.release(s);
                    return false;
                }
                w.crc = static_cast<std::uint32_t>(
                    crc32_combine(w.crc, s.crc, static_cast<z_off_t>(s.inLen)));
                w.compressed += len;
                w.size += s.inLen;
                pos_ += len;
                job_.addDone(s.inLen);
            }
            pipeline_.release(s);
        }
        return true;
    }

    // Cuts the archive back to where the entry started.
    bool dropEntry(std::uint64_t localOffset) {
        if (job_.stopRequested()) return false;
        pos_ = localOffset;
        return files::truncate(out_, pos_) && files::seek(out_, pos_);
    }

    bool fillInLocalHeader(const NewEntry& e, bool local64) {
        std::string fields;
        put32(fields, e.crc);
        if (!local64) {
            put32(fields, static_cast<std::uint32_t>(e.compressedSize));
            put32(fields, static_cast<std::uint32_t>(e.size));
        }
        if (!pwriteFull(out_, fields, e.localOffset + kLocalCrcAt)) return false;
        if (local64) {
            std::string sizes;
            put64(sizes, e.size);
            put64(sizes, e.compressedSize);
            if (!pwriteFull(out_, sizes, e.localOffset + localZip64SizesAt(e))) return false;
        }
        return true;
    }

    Items& items_;
    int out_;
    std::uint64_t pos_;
    JobControl& job_;
    const WriterOptions& opt_;
    CompressionPipeline pipeline_;
};

// The archive being written: a work file ".kestrow-<pid>-<n>.part" beside
// the target (of the family the next writer in that folder clears away when
// this process is gone), renamed over the target only when whole.
class TempFile {
public:
    ~TempFile() { discard(); }
    bool create(const std::string& target) {
        std::string folder = fs::parentOf(target);
        if (folder.empty()) folder = ".";
        removeStaleWorkFilesIn(folder);
        for (int i = 0; i < 100; ++i) {
            std::string p = folder + "/" + workFileName(".part");
            fd = files::createNew(p);
            if (fd >= 0) {
                path = p;
                return true;
            }
            if (errno != EEXIST) return false;
        }
        return false;
    }
    bool commit(const std::string& target) {
        bool ok = files::close(fd);
        fd = -1;
        ok = ok && files::rename(path, target);
        if (ok) path.clear();
        return ok;
    }
    void discard() {
        if (fd >= 0) files::close(fd);
        fd = -1;
        if (!path.empty()) files::removeFile(path);
        path.clear();
    }
    int fd = -1;
    std::string path;
};

// The archive added to, when there is one: held open, its directory read.
struct OldArchive {
    int fd = -1;
    FileInfo st;
    CentralDirectory dir;

    OldArchive() = default;
    OldArchive(const OldArchive&) = delete;
    OldArchive& operator=(const OldArchive&) = delete;
    ~OldArchive() { close(); }
    bool exists() const { return fd >= 0; }
    void close() {
        if (fd >= 0) files::close(fd);
        fd = -1;
    }

    // False when a file under path must not be added to; a damaged archive
    // (a packing that was cut off) is said to job and left as it is,
    // neither built on nor replaced unasked.
    bool open(const std::string& path, JobControl& job) {
        const auto found = files::infoOf(path);
        if (!found) return true;  // none yet: a new archive
        st = *found;
        if (std::string problem = existingArchiveProblem(path); !problem.empty()) {
            job.fail(problem);
            return false;
        }
        fd = files::openRead(path);
        return fd >= 0 && readCentralDirectory(fd, st.size, dir);
    }
};

}  // namespace

std::string existingArchiveProblem(const std::string& zipPath) {
    const auto st = files::infoOf(zipPath);
    if (!st) return {};
    const std::string name = fs::fileName(zipPath);
    if (!st->regular()) return name + " 已存在，但不是文件";
    std::string why;
    if (ZipArchive::open(zipPath, &why)) return {};
    return name + " 已损坏（可能是上次打包被中断）：" + why;
}

bool addToZip(const std::string& zipPath, const std::vector<std::string>& sources, JobControl& job,
              const WriterOptions& options) {
    if (zipPath.empty()) return false;
    OldArchive old;
    if (!old.open(zipPath, job)) return false;
    FileIds skip;
    if (old.exists()) skip.insert({old.st.device, old.st.id});

    std::string parent = fs::parentOf(zipPath);
    if (!parent.empty() && !fs::makeDirs(parent)) return false;
    TempFile tmp;
    if (!tmp.create(zipPath)) return false;
    if (const auto tmpSt = files::info(tmp.fd)) skip.insert({tmpSt->device, tmpSt->id});

    Items items;
    collectSources(items, sources, skip, job);
    if (job.stopRequested() || (old.exists() && items.empty())) return false;

    // Entries of the old archive that no new entry replaces, copied as stored.
    std::unordered_set<std::string> newNames;
    for (auto& it : items) newNames.insert(comparableName(it->name, kFlagUtf8));
    std::vector<NewEntry> records;
    std::vector<KeptEntry> kept;
    std::uint64_t total = 0;
    if (!keptEntries(old.fd, old.dir, newNames, kept, total)) return false;
    for (auto& it : items) total += it->size;
    job.setTotal(total);

    std::uint64_t pos = 0;
    if (!copyKeptEntries(old.fd, tmp.fd, old.dir, kept, job, records, pos)) return false;

    EntryWriter writer(items, tmp.fd, pos, job, options);
    if (!writer.run(records) || job.stopRequested()) return false;
    pos = writer.position();

    std::string cd;
    for (const auto& e : records) cd += centralRecord(e, options.forceZip64);
    cd += endRecords(records.size(), pos, cd.size(), old.dir.comment, options.forceZip64);
    if (!writeFull(tmp.fd, cd.data(), cd.size())) return false;
    if (old.exists()) files::setMode(tmp.fd, old.st.mode);
    // Windows replaces no file that is still open: the old archive goes first.
    old.close();
    return tmp.commit(zipPath);
}

}  // namespace kestrow::archive::zip
