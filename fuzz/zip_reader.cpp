// The ZIP reader on any file: ZipArchive::open (end records and central
// directory), checkRecords (every local header), then readEntries with a job
// that takes every entry into a counting sink, as the health check does.
// Beyond what the sanitizers see, it holds the reader to its word: each
// wanted entry ends once, an entry that ends Ok gave exactly its size, and
// each name the extraction would write is a plain name where the system
// reads it (up to a NUL byte), so that it stays below the output folder.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "archive/libarchive_reader.h"
#include "archive/zip_reader.h"
#include "fuzz_input.h"

namespace {

using namespace kestrow::archive;
using kestrow::fuzz::fail;

class CountingJob : public zip::EntryJob {
public:
    explicit CountingJob(const zip::ZipArchive& z) : zip_(z) {
        ends_.assign(z.directory().entries.size(), 0);
    }
    void workers(unsigned count) override { sinks_.resize(count); }
    bool wants(std::size_t) const override { return true; }
    zip::EntrySink* begin(std::size_t entry, unsigned worker) override {
        const auto& e = zip_.directory().entries[entry];
        if (zip::isFolderEntry(e) || zip::isLinkEntry(e)) return nullptr;
        sinks_[worker].bytes = 0;
        sinks_[worker].began = true;
        return &sinks_[worker];
    }
    void end(std::size_t entry, unsigned worker, zip::EntryStatus status,
             const std::string&) override {
        if (++ends_[entry] > 1) fail("an entry ended twice");
        Sink& sink = sinks_[worker];
        if (status == zip::EntryStatus::Ok && sink.began &&
            sink.bytes != zip_.directory().entries[entry].size)
            fail("an entry read Ok gave another size than its own");
        sink.began = false;
    }
    const std::vector<int>& ends() const { return ends_; }

private:
    struct Sink : zip::EntrySink {
        bool write(const unsigned char*, std::size_t size) override {
            bytes += size;
            return true;
        }
        std::uint64_t bytes = 0;
        bool began = false;
    };
    const zip::ZipArchive& zip_;
    std::vector<Sink> sinks_;
    std::vector<int> ends_;
};

// Not one plain name as the system reads it (a NUL byte cuts it there):
// "", "." and ".." name the folder itself or its parent.
bool notPlain(const std::string& name) {
    const std::string seen = name.c_str();
    return seen.empty() || seen == "." || seen == ".." || seen.find('/') != std::string::npos;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static kestrow::fuzz::InputFolder folder;
    const std::string file = folder.put("game.vpk", kestrow::fuzz::asText(data, size));
    std::string why;
    auto z = zip::ZipArchive::open(file, &why);
    if (!z) {
        if (why.empty()) fail("a refused archive without a reason");
        return 0;
    }
    z->warnings();
    z->joinedToAnother();
    z->checkRecords(why);
    const auto& entries = z->directory().entries;
    for (std::size_t i = 0; i < entries.size(); ++i) {
        zip::displayName(entries[i]);
        zip::entryMode(entries[i]);
        zip::entryTime(entries[i]);
        std::uint64_t at = 0;
        z->dataOffset(i, at);  // the DLC carry-over's check of a local header
        std::vector<std::string> names;
        if (detail::entryPathNames(z->utf8Name(i), names))
            for (const auto& name : names)
                if (notPlain(name)) fail("the extraction takes an entry name that is not plain");
    }

    // One worker: the same input reads the same way every time.
    CountingJob job(*z);
    zip::ReadOptions options;
    options.threads = 1;
    zip::readEntries(file, *z, job, options);
    for (int n : job.ends())
        if (n != 1) fail("an entry without its end");
    return 0;
}
