// Packing files that the engine extracted before: an entry whose file is
// unchanged goes into the new ZIP with the source's compressed data; every
// other file (edited in place, replaced, patched, from an encrypted or non-ZIP
// source) is compressed anew. Whatever was carried over, the new archive must
// hold exactly the files as they are on disk.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <map>
#include <ostream>

#include "archive/archive_job.h"
#include "archive/engines.h"
#include "archive/zip_carry_over.h"
#include "archive/zip_writer.h"
#include "engines_fixture.h"
#include "fixtures/fake_platform.h"
#include "fixtures/rar_writer.h"
#include "fixtures/run_program.h"
#include "fixtures/temp_dir.h"
#include "fixtures/tree_listing.h"
#include "fixtures/zip_builder.h"
#include "platform/files.h"
#include "services/fs.h"
#include "services/tool_runner.h"

namespace kestrow {
namespace {

using archive::Outcome;
using test::ZipCipher;
using Files = std::vector<std::pair<std::string, std::string>>;

using test::has7zz;
using test::shell;

Files withoutFolders(const Files& entries) {
    Files out;
    for (const auto& e : entries)
        if (!e.first.empty() && e.first.back() != '/') out.push_back(e);
    std::sort(out.begin(), out.end());
    return out;
}

// Files as "path size #hash" lines: a failure then shows which file differs
// without printing megabytes.
std::vector<std::string> summary(const Files& files) {
    std::vector<std::string> out;
    for (const auto& [path, bytes] : files)
        out.push_back(path + " " + std::to_string(bytes.size()) + " #" +
                      std::to_string(std::hash<std::string>{}(bytes)));
    return out;
}

// An entry's method and its data as the archive stores it (compressed).
struct RawEntry {
    std::uint16_t method = 0;
    std::string data;
    bool operator==(const RawEntry&) const = default;
    friend std::ostream& operator<<(std::ostream& os, const RawEntry& r) {
        return os << "method " << r.method << ", " << summary({{"data", r.data}}).front();
    }
};

std::map<std::string, RawEntry> rawEntries(const std::string& zip) {
    std::map<std::string, RawEntry> out;
    namespace files = platform::files;
    int fd = files::openRead(zip);
    const auto st = fd >= 0 ? files::info(fd) : std::nullopt;
    archive::zip::CentralDirectory dir;
    if (!st || !archive::zip::readCentralDirectory(fd, st->size, dir)) {
        if (fd >= 0) files::close(fd);
        ADD_FAILURE() << "no readable central directory in " << zip;
        return out;
    }
    for (const auto& e : dir.entries) {
        unsigned char h[30];
        if (!files::readFullAt(fd, h, 30, e.localOffset)) continue;
        std::uint64_t at = e.localOffset + 30 + (h[26] | h[27] << 8) + (h[28] | h[29] << 8);
        RawEntry r{e.method, std::string(e.compressedSize, '\0')};
        if (files::readFullAt(fd, r.data.data(), r.data.size(), at)) out[std::string(e.name())] = r;
    }
    files::close(fd);
    return out;
}

// Checks the packed archive three ways: libarchive, 7zz t, and 7zz x against
// the same files.
void expectHolds(const std::string& zip, const Files& expected, const std::string& scratch,
                 const std::string& what) {
    EXPECT_EQ(summary(withoutFolders(test::readArchive(zip))), summary(expected)) << what;
    if (!has7zz()) return;
    EXPECT_TRUE(test::runSevenZip({"t", zip})) << what;
    ASSERT_TRUE(test::runSevenZip({"x", "-y", "-o" + scratch, zip})) << what;
    EXPECT_EQ(summary(test::treeFiles(scratch)), summary(expected)) << what;
}

// Overwrites bytes in the middle of a file without changing its size or its
// inode, as an editor writing in place would.
void editInPlace(const std::string& path) {
    namespace files = platform::files;
    const auto before = files::infoOf(path);
    ASSERT_TRUE(before);
    {
        std::fstream f(fs::toPath(path), std::ios::in | std::ios::out | std::ios::binary);
        ASSERT_TRUE(f.is_open());
        const std::string patch = "EDITED IN PLACE";
        f.seekp(static_cast<std::streamoff>(before->size / 2));
        ASSERT_TRUE(f.write(patch.data(), static_cast<std::streamsize>(patch.size())));
    }
    const auto after = files::infoOf(path);
    ASSERT_TRUE(after);
    ASSERT_EQ(after->id, before->id);
    ASSERT_EQ(after->size, before->size);
}

std::string textOf(std::size_t size, int seed) {
    std::string t;
    for (int i = 0; t.size() < size; ++i)
        t += "row " + std::to_string((i * 7 + seed) % 1013) + " of table " + std::to_string(seed) +
             "\n";
    t.resize(size);
    return t;
}

class SourceReuse : public engines_test::DefaultEngine {};

// Carried-over entries keep the source's bytes; a file edited in place with
// the same size, or replaced by another file of the same size, is compressed
// from what is on disk; the source may be moved or deleted before packing.
TEST_F(SourceReuse, UnchangedFilesCarryTheSourceDataChangedOnesAreCompressedAnew) {
    ASSERT_STREQ(tool->name(), "libarchive");
    enum class Source { Kept, Moved, Deleted };
    struct Case {
        const char* name;
        bool store;  // the source stores its entries (compressible ones too)
        Source source;
    };
    const Case cases[] = {
        {"deflated, kept", false, Source::Kept},
        {"deflated, moved", false, Source::Moved},
        {"stored, moved", true, Source::Moved},
        {"stored, deleted", true, Source::Deleted},
    };
    const std::string text = textOf(2 << 20, 1);  // several chunks when compressed anew
    const std::string media = test::randomBytes(300 << 10, 2);
    for (const auto& c : cases) {
        const std::string dir = tmp.mkdir(c.name);
        const std::string vpk = tmp.write(std::string(c.name) + "/in/GAME.vpk",
                                          test::makeZip({{"eboot.bin", textOf(70000, 3)},
                                                         {"addcont/text.txt", text},
                                                         {"addcont/media.bin", media},
                                                         {"addcont/edited.bin", textOf(200000, 4)},
                                                         {"addcont/replaced.txt", "old content"}},
                                                        {ZipCipher::None, "", c.store}));
        const auto source = rawEntries(vpk);
        const std::string out = dir + "/out";
        ASSERT_EQ(tool->extractAll(vpk, out, {}), Outcome::Ran) << c.name;

        editInPlace(out + "/addcont/edited.bin");
        test::TempDir other;
        std::string fresh = other.write("replaced.txt", "new content");
        ASSERT_TRUE(fs::rename(fresh, out + "/addcont/replaced.txt")) << c.name;
        if (c.source == Source::Moved) {
            ASSERT_TRUE(fs::rename(vpk, dir + "/GAME.vpk"));
        }
        if (c.source == Source::Deleted) {
            ASSERT_TRUE(fs::removeFile(vpk));
        }

        const std::string zip = out + "/addcont.zip";
        ASSERT_EQ(tool->addToZip(zip, {out + "/addcont", out + "/eboot.bin"}, {}), Outcome::Ran);
        Files expected = test::treeFiles(out);
        expected.erase(std::remove_if(expected.begin(), expected.end(),
                                      [](const auto& f) { return f.first == "addcont.zip"; }),
                       expected.end());
        ASSERT_EQ(expected.size(), 5u);
        expectHolds(zip, expected, dir + "/7zz-x", c.name);

        const auto packed = rawEntries(zip);
        for (const char* name : {"eboot.bin", "addcont/text.txt", "addcont/media.bin"})
            EXPECT_EQ(packed.at(name), source.at(name)) << c.name << ": " << name;
        // The edited file's new content compresses: it is deflated, not the
        // source entry (stored or deflated) handed on.
        EXPECT_EQ(packed.at("addcont/edited.bin").method, 8) << c.name;
        EXPECT_NE(packed.at("addcont/edited.bin"), source.at("addcont/edited.bin")) << c.name;
    }
}

// Sources whose entries cannot be carried over: encrypted ZIPs (opened with
// their password) and RAR archives. Their files are compressed anew, and the
// new archive opens without any password.
TEST_F(SourceReuse, EncryptedAndRarSourcesAreCompressedAnew) {
    const std::string text = textOf(150000, 5);
    const std::string media = test::randomBytes(90000, 6);
    struct Case {
        const char* name;
        std::string bytes;
        std::string password;
    };
    const std::vector<test::ZipEntry> zipEntries = {{"addcont/t.txt", text},
                                                    {"addcont/m.bin", media}};
    const std::vector<test::RarEntry> rarEntries = {{"addcont/t.txt", text},
                                                    {"addcont/m.bin", media}};
    const Case cases[] = {
        {"zipcrypto.vpk", test::makeZip(zipEntries, {ZipCipher::ZipCrypto, "pw"}), "pw"},
        {"zipcrypto-stored.vpk", test::makeZip(zipEntries, {ZipCipher::ZipCrypto, "pw", true}),
         "pw"},
        {"aes.vpk", test::makeZip(zipEntries, {ZipCipher::Aes256, "pw"}), "pw"},
        {"rar4.rar", test::makeRar4(rarEntries), ""},
        {"rar5.rar", test::makeRar5(rarEntries), ""},
    };
    const Files expected = {{"addcont/m.bin", media}, {"addcont/t.txt", text}};
    for (const auto& c : cases) {
        const std::string archive = tmp.write(std::string("in/") + c.name, c.bytes);
        const std::string out = tmp / (std::string(c.name) + ".out");
        const Outcome extracted = c.password.empty()
                                      ? tool->extractAll(archive, out, {})
                                      : tool->extractAllWithPassword(archive, c.password, out, {});
        ASSERT_EQ(extracted, Outcome::Ran) << c.name;
        ASSERT_EQ(summary(test::treeFiles(out)), summary(expected)) << c.name;

        const std::string zip = tmp / (std::string(c.name) + ".zip");
        ASSERT_EQ(tool->addToZip(zip, {out + "/addcont"}, {}), Outcome::Ran) << c.name;
        expectHolds(zip, expected, tmp / (std::string(c.name) + ".7zz"), c.name);
        const auto packed = rawEntries(zip);
        EXPECT_EQ(packed.at("addcont/t.txt").method, 8) << c.name;
        EXPECT_EQ(packed.at("addcont/m.bin").method, 0) << c.name;
        EXPECT_EQ(packed.at("addcont/m.bin"), (RawEntry{0, media})) << c.name;
    }
}

// Several archives written to the same paths: a patch extracted over a game,
// with files of the same or of other sizes. The packed files are those on
// disk at the end, whichever archive wrote them.
TEST_F(SourceReuse, FilesWrittenOverByLaterEntriesPackAsTheyAreOnDisk) {
    const std::string a1 = textOf(120000, 7), a2 = textOf(120000, 8);
    const std::string b1 = textOf(120000, 9), b2 = textOf(120000, 10);
    struct Case {
        const char* name;
        std::vector<std::vector<test::ZipEntry>> archives;  // extracted in turn
    };
    const Case cases[] = {
        {"patch over the game",
         {{{"addcont/a.bin", a1}, {"addcont/b.bin", b1}, {"addcont/c.bin", "kept"}},
          {{"addcont/a.bin", a2}, {"addcont/b.bin", b2}}}},
        {"patch of other sizes",
         {{{"addcont/a.bin", a1}, {"addcont/b.bin", b1}}, {{"addcont/a.bin", "short"}}}},
    };
    for (const auto& c : cases) {
        const std::string out = tmp / c.name;
        int n = 0;
        for (const auto& entries : c.archives) {
            const std::string vpk =
                tmp.write(std::string(c.name) + ".in/" + std::to_string(n++) + ".vpk",
                          test::makeZip(entries));
            ASSERT_EQ(tool->extractAll(vpk, out, {}), Outcome::Ran) << c.name;
        }
        const std::string zip = tmp / (std::string(c.name) + ".zip");
        ASSERT_EQ(tool->addToZip(zip, {out + "/addcont"}, {}), Outcome::Ran) << c.name;
        const Files expected = test::treeFiles(out);
        expectHolds(zip, expected, tmp / (std::string(c.name) + ".7zz"), c.name);
    }
}

// The writer stores the chunks of a compressible file that hold packed data
// and deflates the others; the stored and deflated chunks join into one
// deflate stream that every reader takes.
// The index of files extracted earlier: of two files of one identity the
// one added last is found; forgetting an archive drops its files alone, and
// the files of the archives that stay still lead to their own entries.
TEST(SourceIndex, FindsTheLastAddedAndForgetsOneArchiveAlone) {
    test::TempDir tmp;
    const std::string first = tmp.write("a.zip", test::zipBytes({{"x", "1"}, {"y", "2"}}));
    const std::string second = tmp.write("b.zip", test::zipBytes({{"z", "3"}}));
    std::shared_ptr<const archive::zip::ZipArchive> a = archive::zip::ZipArchive::open(first);
    std::shared_ptr<const archive::zip::ZipArchive> b = archive::zip::ZipArchive::open(second);
    ASSERT_TRUE(a && b);
    archive::zip::SourceIndex index;
    index.add(7, 1, {a, 0});
    index.add(7, 2, {b, 0});
    index.add(7, 3, {a, 1});
    index.add(7, 1, {b, 0});  // the same file, extracted again from b
    index.add(8, 1, {a, 1});
    index.sort();
    struct Case {
        std::uint64_t dev, ino;
        const archive::zip::ZipArchive* archive;  // nullptr: not found
        std::size_t entry;
    };
    auto expect = [&](const std::vector<Case>& cases) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::to_string(c.dev) + "/" + std::to_string(c.ino));
            const auto found = index.find(c.dev, c.ino);
            ASSERT_EQ(found.has_value(), c.archive != nullptr);
            if (!found) continue;
            EXPECT_EQ(found->archive.get(), c.archive);
            EXPECT_EQ(found->entry, c.entry);
        }
    };
    expect({{7, 1, b.get(), 0},
            {7, 2, b.get(), 0},
            {7, 3, a.get(), 1},
            {8, 1, a.get(), 1},
            {7, 4, nullptr, 0}});
    EXPECT_EQ(index.size(), 4u);

    const auto aFile = platform::files::infoOf(first);
    ASSERT_TRUE(aFile);
    index.forgetArchive(aFile->device, aFile->id);
    expect({{7, 1, b.get(), 0}, {7, 2, b.get(), 0}, {7, 3, nullptr, 0}, {8, 1, nullptr, 0}});
    // The index no longer holds the archive open.
    EXPECT_EQ(a.use_count(), 1);
}

TEST(ZipWriter, StoredAndDeflatedChunksJoinInOneStream) {
    test::TempDir tmp;
    const std::string text = textOf(256 << 10, 11);
    const std::string media = test::randomBytes(256 << 10, 12);
    const std::string mixed = text + media + text.substr(1000) + media.substr(0, 100000) + "end";
    tmp.write("in/mixed.bin", mixed);
    archive::detail::JobControl job;
    archive::zip::WriterOptions opt;
    opt.chunkSize = 64 << 10;
    const std::string zip = tmp / "mixed.zip";
    ASSERT_TRUE(archive::zip::addToZip(zip, {tmp / "in/mixed.bin"}, job, opt));
    expectHolds(zip, {{"mixed.bin", mixed}}, tmp / "x", "mixed");
    const auto packed = rawEntries(zip);
    ASSERT_EQ(packed.at("mixed.bin").method, 8);
    // The random parts pass through (plus a few bytes per stored block); the
    // text shrinks.
    EXPECT_GT(packed.at("mixed.bin").data.size(), media.size() + 100000);
    EXPECT_LT(packed.at("mixed.bin").data.size(), media.size() + 100000 + text.size() / 2);
}

}  // namespace
}  // namespace kestrow
