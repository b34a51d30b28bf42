#include "check/package_check.h"

#include <archive.h>
#include <archive_entry.h>

#include <algorithm>
#include <map>
#include <memory>
#include <mutex>
#include <optional>

#include "archive/entry_names.h"
#include "archive/libarchive_reader.h"
#include "archive/library_words.h"
#include "archive/package_peek.h"
#include "archive/rar_headers.h"
#include "archive/volumes.h"
#include "archive/zip_format.h"
#include "archive/zip_reader.h"
#include "platform/path_rules.h"
#include "services/fs.h"
#include "services/install_rules.h"
#include "services/sfo.h"
#include "services/transfer_rules.h"

namespace kestrow::check {

namespace {

constexpr std::size_t kBlock = 1 << 20;
// Data errors listed one by one before the rest are counted.
constexpr std::size_t kMaxEntryProblems = 8;

using archive::detail::entryPath;

std::string libraryError(struct archive* a) {
    return archive::detail::libraryWords(archive::detail::libraryError(a));
}

constexpr std::size_t kHeadBytes = install::kPictureHeadBytes;

bool isPngPath(const std::vector<std::string>& names) {
    const std::string last = names.empty() ? "" : fs::upper(names.back());
    return last.size() > 4 && last.compare(last.size() - 4, 4, ".PNG") == 0;
}

bool isSfoPath(const std::vector<std::string>& names) {
    return names.size() >= 2 && fs::upper(names.back()) == "PARAM.SFO" &&
           fs::upper(names[names.size() - 2]) == "SCE_SYS";
}

// What the pass over the entries found, from any number of readers.
class Findings {
public:
    struct File {
        std::vector<std::string> names;
        std::size_t index = 0;   // in archive order
        std::uint64_t size = 0;  // as its headers declare it
    };

    void problem(std::size_t index, std::string text) {
        std::lock_guard lock(mutex_);
        problems_.emplace_back(index, std::move(text));
    }
    void file(std::vector<std::string> names, std::size_t index, std::uint64_t size) {
        std::lock_guard lock(mutex_);
        files_.push_back({std::move(names), index, size});
    }
    void sfo(std::size_t index, std::string bytes) {
        std::lock_guard lock(mutex_);
        sfo_[index] = std::move(bytes);
    }
    // The first bytes of a picture, for the install rules.
    void head(std::size_t index, std::string bytes) {
        std::lock_guard lock(mutex_);
        heads_[index] = std::move(bytes);
    }
    const std::string* head(std::size_t index) const {
        auto it = heads_.find(index);
        return it == heads_.end() ? nullptr : &it->second;
    }

    std::vector<std::string> problems() {
        std::sort(problems_.begin(), problems_.end(),
                  [](const auto& x, const auto& y) { return x.first < y.first; });
        std::vector<std::string> out;
        std::size_t more = 0;
        for (auto& [index, text] : problems_) {
            if (std::find(out.begin(), out.end(), text) != out.end()) continue;
            if (out.size() >= kMaxEntryProblems) {
                ++more;
                continue;
            }
            out.push_back(std::move(text));
        }
        if (more) out.push_back("另有 " + std::to_string(more) + " 个条目有问题");
        return out;
    }
    std::vector<File>& files() {
        std::sort(files_.begin(), files_.end(),
                  [](const File& x, const File& y) { return x.index < y.index; });
        return files_;
    }
    const std::string* sfoBytes(std::size_t index) const {
        auto it = sfo_.find(index);
        return it == sfo_.end() ? nullptr : &it->second;
    }

private:
    std::mutex mutex_;
    std::vector<std::pair<std::size_t, std::string>> problems_;
    std::vector<File> files_;
    std::map<std::size_t, std::string> sfo_;
    std::map<std::size_t, std::string> heads_;
};

struct Pass {
    Findings& found;
    const std::atomic<bool>* stop;
    std::atomic<std::uint64_t>* bytesRead;
    std::atomic<std::uint64_t>* bytesToRead;
    std::atomic<bool> stopped{false};
    std::atomic<bool> broken{false};  // the archive cannot be read further
    bool zip = false;                 // it opened as a ZIP

    bool stopRequested() {
        if (stop && stop->load(std::memory_order_relaxed)) stopped = true;
        return stopped;
    }
};

// The next header, or false at the end. A header that cannot be read is
// listed; one the archive cannot be read past ends the pass.
bool nextHeader(struct archive* a, struct archive_entry** e, std::size_t index, Pass& pass,
                int& failuresInRow) {
    auto header = archive::detail::nextHeader(a, e, failuresInRow, [&](const std::string& why) {
        pass.found.problem(index, why);
    });
    if (header == archive::detail::Header::Broken) pass.broken = true;
    return header == archive::detail::Header::Entry;
}

// The bytes of a param.sfo entry as they are read, up to the largest
// param.sfo the readers take; past that only the fact that it is too big.
struct SfoCopy {
    std::string bytes;
    bool tooBig = false;

    void take(const void* buf, std::size_t size, std::uint64_t offset) {
        if (tooBig) return;
        const std::uint64_t end = offset + size;
        if (end > sfo::kMaxSfoBytes) {
            tooBig = true;
            bytes.clear();
            return;
        }
        bytes.resize(std::max<std::size_t>(bytes.size(), static_cast<std::size_t>(end)));
        std::copy_n(static_cast<const char*>(buf), size,
                    bytes.begin() + static_cast<std::ptrdiff_t>(offset));
    }
};

// One entry's data as it is read: its length (a gap in sparse data counts
// as the zeros it stands for), its CRC, and the bytes kept of a param.sfo
// and of a picture's head.
struct EntryData {
    bool keepSfo = false, keepHead = false;
    std::uint64_t length = 0;
    archive::DataCrc crc;
    SfoCopy sfo;
    std::string head;

    void take(const void* buf, std::size_t size, la_int64_t offset) {
        const auto at = static_cast<std::uint64_t>(offset);
        if (keepSfo) sfo.take(buf, size, at);
        if (keepHead && at == head.size() && head.size() < kHeadBytes)
            head.append(static_cast<const char*>(buf), std::min(size, kHeadBytes - head.size()));
        length = std::max(length, at + size);
        crc.add(buf, size, offset);
    }
};

enum class DataRead { Whole, Failed, Stopped };

// Reads the current entry's data through, which makes the reader check its
// CRC. An error of the reader is listed (Failed).
DataRead readData(struct archive* a, std::size_t index, const std::string& path, Pass& pass,
                  EntryData& data) {
    for (;;) {
        if (pass.stopRequested()) return DataRead::Stopped;
        const void* buf = nullptr;
        std::size_t size = 0;
        la_int64_t offset = 0;
        const int r = archive_read_data_block(a, &buf, &size, &offset);
        if (r == ARCHIVE_EOF) return DataRead::Whole;
        // A CRC that does not match comes as a warning at the entry's end.
        if (r != ARCHIVE_OK) {
            pass.found.problem(index, path + "：" + libraryError(a));
            if (r == ARCHIVE_FATAL) pass.broken = true;
            return DataRead::Failed;
        }
        data.take(buf, size, offset);
        if (pass.bytesRead) pass.bytesRead->fetch_add(size, std::memory_order_relaxed);
    }
}

// What the bytes read contradict, "" when nothing: the size the archive
// declares (the ZIP reader compares only the low 32 bits of the size, the
// RAR reader none for stored data: the bytes read are what counts), or the
// CRC a RAR's headers carry (expectedCrc, when known; libarchive compares
// none for stored RAR data).
std::string contradiction(struct archive_entry* e, const std::string& path, const EntryData& data,
                          std::optional<std::uint32_t> expectedCrc) {
    if (archive_entry_size_is_set(e) &&
        data.length != static_cast<std::uint64_t>(archive_entry_size(e)))
        return path + " 的大小与压缩包记载不符（记载 " + std::to_string(archive_entry_size(e)) +
               " 字节，实际 " + std::to_string(data.length) + " 字节）";
    if (data.crc.contradicts(expectedCrc)) return archive::crcMismatch(path);
    return {};
}

// The bytes kept of a whole entry, into the findings.
void keepBytes(std::size_t index, const std::string& path, EntryData& data, Pass& pass) {
    if (data.keepSfo) {
        if (data.sfo.tooBig)
            pass.found.problem(index, path + " 过大（" + std::to_string(data.length) + " 字节）");
        else
            pass.found.sfo(index, std::move(data.sfo.bytes));
    }
    if (data.keepHead) pass.found.head(index, std::move(data.head));
}

// Reads one entry's data through and checks it whole. An entry that is
// there, damaged or not, is not also said to be missing.
void readEntry(struct archive* a, struct archive_entry* e, std::size_t index, Pass& pass,
               std::optional<std::uint32_t> expectedCrc) {
    const std::string path = entryPath(e);
    if (archive_entry_symlink(e) || archive_entry_hardlink(e)) {
        pass.found.problem(index, "链接条目：" + path);
        return;
    }
    const auto type = archive_entry_filetype(e);
    if (type != AE_IFREG && type != 0) return;  // folders, devices
    std::vector<std::string> names;
    const bool usable = archive::detail::entryPathNames(path, names);
    EntryData data;
    data.keepSfo = usable && isSfoPath(names);
    data.keepHead = usable && isPngPath(names);
    const DataRead read = readData(a, index, path, pass, data);
    if (read == DataRead::Stopped) return;
    if (read == DataRead::Whole) {
        if (const std::string wrong = contradiction(e, path, data, expectedCrc); !wrong.empty())
            pass.found.problem(index, wrong);
        else if (usable)
            keepBytes(index, path, data, pass);
    }
    const auto size = archive_entry_size_is_set(e) ? archive_entry_size(e) : 0;
    if (usable)
        pass.found.file(std::move(names), index,
                        static_cast<std::uint64_t>(std::max<la_int64_t>(size, 0)));
}

// The name rule's finding of an entry: an error among the entry's
// problems, a warning among the package's.
void judgeName(archive::EntryNameRule& names, const std::string& name, bool folder,
               std::size_t index, Pass& pass, std::vector<std::string>& warnings) {
    const auto f = names.add(name, folder);
    if (!f) return;
    if (f->grade == Grade::Error)
        pass.found.problem(index, f->text);
    else if (std::find(warnings.begin(), warnings.end(), f->text) == warnings.end())
        warnings.push_back(f->text);
}

// Every entry in archive order, the first header read already; a RAR's
// entries checked against the CRCs of its volumes' headers as well.
void readInOrder(struct archive* a, struct archive_entry* e, archive::RarChecksums& crcs,
                 Pass& pass, std::vector<std::string>& warnings) {
    archive::EntryNameRule names;
    int failures = 0;
    for (std::size_t index = 0;; ++index) {
        if (pass.stopRequested() || pass.broken) return;
        if (e) {
            judgeName(names, entryPath(e), archive_entry_filetype(e) == AE_IFDIR, index, pass,
                      warnings);
            readEntry(a, e, index, pass, crcs.expected(e));
        }
        if (!nextHeader(a, &e, index + 1, pass, failures)) return;
    }
}

// A ZIP's entries, read by the ZIP reader (which checks every record) and
// shared among its threads.
class ZipCheck : public archive::zip::EntryJob {
public:
    ZipCheck(const archive::zip::ZipArchive& zip, Pass& pass) : zip_(zip), pass_(pass) {}

    void workers(unsigned count) override { sinks_.resize(count); }
    bool wants(std::size_t) const override { return true; }

    archive::zip::EntrySink* begin(std::size_t i, unsigned w) override {
        const auto& e = zip_.directory().entries[i];
        const std::string path = zip_.utf8Name(i);
        if (archive::zip::isLinkEntry(e)) {
            pass_.found.problem(i, "链接条目：" + path);
            return nullptr;
        }
        if (archive::zip::isFolderEntry(e)) return nullptr;
        Sink& sink = sinks_[w];
        sink = Sink();
        sink.usable = archive::detail::entryPathNames(path, sink.names);
        sink.keep = sink.usable && isSfoPath(sink.names);
        sink.png = sink.usable && isPngPath(sink.names);
        sink.began = true;
        return &sink;
    }

    void end(std::size_t i, unsigned w, archive::zip::EntryStatus status,
             const std::string& why) override {
        Sink& sink = sinks_[w];
        const bool began = sink.began;
        sink.began = false;
        if (status == archive::zip::EntryStatus::Stopped) {
            pass_.stopped = true;
            return;
        }
        if (status != archive::zip::EntryStatus::Ok) pass_.found.problem(i, why);
        if (!began) {
            // A damaged header: the entry is there all the same, and is not
            // also said to be missing.
            const auto& e = zip_.directory().entries[i];
            std::vector<std::string> names;
            if (status != archive::zip::EntryStatus::Ok && !archive::zip::isFolderEntry(e) &&
                !archive::zip::isLinkEntry(e) &&
                archive::detail::entryPathNames(zip_.utf8Name(i), names))
                pass_.found.file(std::move(names), i, e.size);
            return;
        }
        if (!sink.usable) return;
        if (sink.keep && status == archive::zip::EntryStatus::Ok) {
            if (sink.copy.tooBig)
                pass_.found.problem(i, zip_.utf8Name(i) + " 过大（" +
                                           std::to_string(zip_.directory().entries[i].size) +
                                           " 字节）");
            else
                pass_.found.sfo(i, std::move(sink.copy.bytes));
        }
        if (sink.png && status == archive::zip::EntryStatus::Ok)
            pass_.found.head(i, std::move(sink.head));
        // A damaged entry is there: it is not also said to be missing.
        pass_.found.file(std::move(sink.names), i, zip_.directory().entries[i].size);
    }

private:
    struct Sink : archive::zip::EntrySink {
        bool write(const unsigned char* data, std::size_t size) override {
            if (keep) copy.take(data, size, at);
            if (png && head.size() < kHeadBytes)
                head.append(reinterpret_cast<const char*>(data),
                            std::min(size, kHeadBytes - head.size()));
            at += size;
            return true;
        }
        std::vector<std::string> names;
        SfoCopy copy;
        std::string head;
        std::uint64_t at = 0;
        bool usable = false, keep = false, png = false, began = false;
    };

    const archive::zip::ZipArchive& zip_;
    Pass& pass_;
    std::vector<Sink> sinks_;
};

void readZip(const std::string& path, const archive::zip::ZipArchive& zipRef, Pass& pass,
             unsigned threads, std::vector<std::string>& warnings) {
    const archive::zip::ZipArchive* zip = &zipRef;
    if (pass.bytesToRead) {
        std::uint64_t sum = 0;
        for (const auto& e : zip->directory().entries) sum += e.size;
        *pass.bytesToRead = sum;
    }
    warnings = zip->warnings();
    const auto& entries = zip->directory().entries;
    if (entries.empty()) {
        pass.found.problem(0, "压缩包中没有文件");
        return;
    }
    archive::EntryNameRule names;
    names.reserve(entries.size(), archive::zip::nameBytes(zip->directory()));
    for (std::size_t i = 0; i < entries.size(); ++i)
        judgeName(names, zip->utf8Name(i), archive::zip::isFolderEntry(entries[i]), i, pass,
                  warnings);
    ZipCheck check(*zip, pass);
    archive::zip::ReadOptions options;
    options.threads = threads;
    options.stopRequested = [&pass] { return pass.stopRequested(); };
    options.bytesDone = pass.bytesRead;
    archive::zip::readEntries(path, *zip, check, options);
}

// The pass over every entry: a ZIP's by the ZIP reader, the other formats'
// in order by libarchive.
void readAll(const std::vector<std::string>& volumes, Pass& pass, unsigned threads,
             std::vector<std::string>& problems, std::vector<std::string>& warnings) {
    // A single file not named as a RAR archive is tried as a ZIP first; one
    // that does not open as a ZIP is libarchive's when it starts as a RAR or
    // 7z archive, else damaged for the reason the ZIP reader gives.
    if (volumes.size() == 1 && fs::kindOf(volumes[0]) != "RAR") {
        std::string why;
        if (const auto zip = archive::zip::ZipArchive::open(volumes[0], &why)) {
            pass.zip = true;
            readZip(volumes[0], *zip, pass, threads, warnings);
            return;
        }
        if (archive::zip::readAsZip(volumes[0])) {
            problems.push_back(why);
            pass.broken = true;
            return;
        }
    }
    if (pass.bytesToRead) {
        std::uint64_t sum = 0;
        for (const auto& volume : volumes) sum += fs::fileSize(volume).value_or(0);
        *pass.bytesToRead = sum;
    }
    std::string error;
    const archive::detail::ReaderPtr a =
        archive::detail::openArchive(volumes, nullptr, kBlock, &error);
    if (!a) {
        problems.push_back("无法打开压缩包：" + archive::detail::libraryWords(error));
        pass.broken = true;
        return;
    }
    archive::RarHeaders headers = archive::readRarHeaders(volumes);
    const std::string cut =
        archive::cutSetProblem(headers) + archive::detail::sevenZipStartProblem(volumes[0]);
    archive::RarChecksums crcs(std::move(headers));
    struct archive_entry* first = nullptr;
    int failures = 0;
    if (nextHeader(a.get(), &first, 0, pass, failures))
        readInOrder(a.get(), first, crcs, pass, warnings);
    else if (!pass.broken && cut.empty())
        pass.found.problem(0, "压缩包中没有文件");
    // A set cut between entries reads as a sound one without them: what is
    // missing is not known, nor is the layout.
    if (!cut.empty()) {
        problems.push_back(cut);
        pass.broken = true;
    }
}

// The game as the conversion finds it, and what it must hold: the rules a
// package's file list decides (archive::judgeGame), which the preview
// grades by too.
void checkLayout(Findings& found, const RuleOptions& options, Verdict& v) {
    auto& files = found.files();
    std::vector<std::vector<std::string>> names;
    std::vector<std::uint64_t> sizes;
    names.reserve(files.size());
    for (const auto& f : files) {
        names.push_back(f.names);
        sizes.push_back(f.size);
    }
    const auto kept = [&](std::size_t i) -> const std::string* {
        const std::size_t index = files[i].index;
        if (const std::string* sfo = found.sfoBytes(index)) return sfo;
        return found.head(index);
    };
    const bool vpk = fs::kindOf(v.path) == "VPK";
    archive::GameJudgement j = archive::judgeGame(names, sizes, vpk, kept, options);
    if (j.sfoFile)
        if (const std::string* sfo = found.sfoBytes(files[*j.sfoFile].index)) v.sfo = *sfo;
    const PackageFacts& facts = j.facts;
    v.titleId = facts.titleId.value_or(facts.tailTitleId);
    v.title = facts.title.value_or(facts.tailTitle);
    v.category = facts.category.value_or("");
    v.appVer = facts.appVer.value_or("");
    for (auto& f : j.findings) {
        auto& list = f.grade == Grade::Error     ? v.problems
                     : f.grade == Grade::Warning ? v.warnings
                                                 : v.hints;
        list.push_back(std::move(f.text));
    }
}

}  // namespace

std::string verdictLine(const Verdict& v) {
    std::string line = platform::displayPath(v.path) + ": ";
    auto join = [](const std::vector<std::string>& items) {
        std::string s;
        for (const auto& i : items) s += (s.empty() ? "" : kProblemSeparator) + i;
        return s;
    };
    if (v.problems.empty() && v.warnings.empty()) {
        if (v.stopped) return line + "已停止";
        if (v.hints.empty()) return line + "正常";
        return line + "正常（" + gradeWord(Grade::Hint) + "：" + join(v.hints) + "）";
    }
    std::vector<std::string> items;
    for (const auto& p : v.problems) items.push_back(shownFinding({Grade::Error, p}));
    for (const auto& w : v.warnings) items.push_back(shownFinding({Grade::Warning, w}));
    for (const auto& h : v.hints) items.push_back(shownFinding({Grade::Hint, h}));
    return line + join(items);
}

Verdict checkPackage(const std::string& path, const std::atomic<bool>* stop, unsigned threads,
                     std::atomic<std::uint64_t>* bytesRead, const RuleOptions& options,
                     std::atomic<std::uint64_t>* bytesToRead) {
    Verdict v;
    v.path = path;
    if (!fs::isFile(path)) {
        v.problems.push_back("找不到文件");
        return v;
    }
    if (archive::isLaterVolume(path)) {
        v.problems.push_back("这是分卷压缩包的后续分卷，请检查第一个分卷 " +
                             fs::fileName(archive::firstVolumeOf(path)));
        return v;
    }
    const archive::VolumeSet set = archive::volumeSet(path);
    if (!set.missing.empty()) {
        v.problems.push_back("分卷不全：缺少 " + platform::displayPath(set.missing));
        return v;
    }
    Findings found;
    Pass pass{found, stop, bytesRead, bytesToRead};
    readAll(set.files, pass, threads, v.problems, v.warnings);
    if (pass.stopped) {
        v.stopped = true;
        return v;
    }
    for (auto& p : found.problems()) v.problems.push_back(std::move(p));
    // A VPK that opened as a ZIP is one; only another is looked at again.
    if (std::string w = pass.zip ? std::string() : archive::vpkFormatWarning(path); !w.empty())
        v.warnings.push_back(std::move(w));
    // A package that could not be read to its end has no layout worth
    // judging: its entries past the damage are unknown.
    if (!pass.broken) checkLayout(found, options, v);
    return v;
}

}  // namespace kestrow::check
