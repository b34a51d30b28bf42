// A package's SHA-256 taken from the reads its extraction makes anyway
// (filehash::SharedReadHash fed by the ZIP reader): the digest is that of
// the whole file, whatever the reader offered and in whatever order, and
// each byte of the file is hashed once.
#include <gtest/gtest.h>

#include <thread>

#include "archive/zip_reader.h"
#include "engines_fixture.h"
#include "fixtures/zip_forge.h"
#include "platform/sha256.h"
#include "services/file_hash.h"
#include "services/text_file.h"

namespace kestrow::engines_test {
namespace {

std::string sha256Of(const std::string& bytes) {
    platform::Sha256 sha;
    sha.add(bytes.data(), bytes.size());
    return sha.hex();
}

// Opens the file for reading; closed with the object.
struct OpenFile {
    explicit OpenFile(const std::string& path) : fd(platform::files::openRead(path)) {}
    ~OpenFile() {
        if (fd >= 0) platform::files::close(fd);
    }
    OpenFile(const OpenFile&) = delete;
    OpenFile& operator=(const OpenFile&) = delete;
    int fd;
};

// The offers one pattern makes of a file's bytes.
struct OfferCase {
    const char* name;
    std::function<void(filehash::SharedReadHash&, const std::string&)> offer;
};

TEST(SharedReadHash, OffersInAnyOrderGiveTheWholeFilesHashOnce) {
    test::TempDir tmp;
    const std::string bytes = test::randomBytes((5 << 20) + 3, 7);
    const std::string path = tmp.write("file.bin", bytes);
    const std::string expected = sha256Of(bytes);
    auto blocks = [&](std::size_t step, std::size_t len, bool reverse) {
        return [=](filehash::SharedReadHash& h, const std::string& b) {
            std::vector<std::size_t> at;
            for (std::size_t i = 0; i < b.size(); i += step) at.push_back(i);
            if (reverse) std::reverse(at.begin(), at.end());
            for (std::size_t i : at) h.offer(i, b.data() + i, std::min(len, b.size() - i));
        };
    };
    const std::vector<OfferCase> cases = {
        {"nothing", [](auto&, const auto&) {}},
        {"inOrder", blocks(256 << 10, 256 << 10, false)},
        {"reversed", blocks(256 << 10, 256 << 10, true)},
        {"overlapping", blocks(100 << 10, 300 << 10, false)},
        {"recordsAndLargeBlocks", blocks(3 << 20, 1 << 20, false)},
        {"fromFourThreads",
         [](filehash::SharedReadHash& h, const std::string& b) {
             std::vector<std::thread> threads;
             for (std::size_t t = 0; t < 4; ++t)
                 threads.emplace_back([&, t] {
                     for (std::size_t i = t * (64 << 10); i < b.size(); i += 4 * (64 << 10))
                         h.offer(i, b.data() + i, std::min<std::size_t>(64 << 10, b.size() - i));
                 });
             for (auto& t : threads) t.join();
         }},
        {"pastTheEndAndEmpty",
         [](filehash::SharedReadHash& h, const std::string& b) {
             h.offer(b.size() - 2, b.data() + b.size() - 2, 2);
             h.offer(b.size(), "xx", 2);
             h.offer(b.size() + 100, "xx", 2);
             h.offer(0, b.data(), 0);
         }},
    };
    for (const std::size_t keep :
         {std::size_t{0}, std::size_t{512 << 10}, filehash::SharedReadHash::kKeep}) {
        for (const auto& c : cases) {
            OpenFile file(path);
            const std::uint64_t before = platform::Sha256::bytesHashed();
            filehash::SharedReadHash hash(file.fd, bytes.size(), {}, keep);
            c.offer(hash, bytes);
            EXPECT_EQ(hash.result(), expected) << c.name << ", keep " << keep;
            EXPECT_EQ(platform::Sha256::bytesHashed() - before, bytes.size())
                << c.name << ", keep " << keep;
        }
    }
}

TEST(SharedReadHash, AFileShorterThanItsSizeOrAStoppedJobGivesNoHash) {
    test::TempDir tmp;
    const std::string bytes = test::randomBytes(1 << 20, 3);
    const std::string path = tmp.write("file.bin", bytes);
    {
        OpenFile file(path);
        filehash::SharedReadHash hash(file.fd, bytes.size() + 1);
        hash.offer(0, bytes.data(), bytes.size());
        EXPECT_EQ(hash.result(), std::nullopt);
    }
    {
        OpenFile file(path);
        std::atomic<bool> stop{true};
        filehash::Job job;
        job.stop = &stop;
        filehash::SharedReadHash hash(file.fd, bytes.size(), job);
        EXPECT_EQ(hash.result(), std::nullopt);
    }
}

// Packages laid out as packers and damaged downloads leave them: bytes
// before, between and after the entries that no entry's reading takes. The
// 7-Zip engine offers nothing: the hash reads the whole file itself.
TEST_P(Engines, TheExtractionsReadsGiveThePackagesWholeHash) {
    const std::string big = test::randomBytes((1 << 20) + 17, 1);
    const std::string text(3 << 20, 'x');
    struct Case {
        const char* name;
        std::string bytes;
    };
    auto forged = [](std::vector<test::ForgeEntry> entries, const std::string& beforeDirectory,
                     const std::string& after) {
        return test::forgeZip(entries, false, beforeDirectory).bytes + after;
    };
    const std::vector<Case> cases = {
        {"packed", test::makeZip({{"sce_sys/param.sfo", "PSF"},
                                  {"big.bin", big},
                                  {"text.txt", text},
                                  {"small.txt", "s"}})},
        {"gaps", forged({{"a.bin", big, false, false, "junk before"},
                         {"b.txt", text, true, false, std::string(70000, 'g')},
                         {"c.txt", "c", true, false, "g"}},
                        std::string(5000, 'd'), "trailing")},
        // Bytes before the archive that its offsets do not count.
        {"prefixed", std::string(3000, 'p') + test::makeZip({{"big.bin", big}, {"t.txt", "t"}})},
        {"descriptors", forged({{"a.bin", big, false, true}, {"b.txt", text, true, true}}, "", "")},
        {"foldersAndEmptyFiles",
         forged({{"dir/", "", false}, {"empty.txt", "", true}, {"dir/a.txt", text, true}}, "", "")},
    };
    for (const std::size_t keep :
         {std::size_t{0}, std::size_t{512 << 10}, filehash::SharedReadHash::kKeep}) {
        for (const auto& c : cases) {
            const std::string zip = input(c.name + std::string(".vpk"), c.bytes);
            const auto opened = archive::zip::ZipArchive::open(zip);
            ASSERT_TRUE(opened) << c.name;
            const std::string expected = sha256Of(c.bytes);
            const std::uint64_t before = platform::Sha256::bytesHashed();
            filehash::SharedReadHash hash(opened->fd(), opened->fileSize(), {}, keep);
            RunOptions opt;
            opt.opened = opened;
            opt.seen = &hash;
            const std::string out = tmp / ("out-" + std::to_string(keep) + c.name);
            EXPECT_EQ(tool->extractAll(zip, out, opt), Outcome::Ran) << c.name;
            EXPECT_EQ(hash.result(), expected) << c.name << ", keep " << keep;
            EXPECT_EQ(platform::Sha256::bytesHashed() - before, c.bytes.size())
                << c.name << ", keep " << keep;
        }
    }
}

}  // namespace
}  // namespace kestrow::engines_test
