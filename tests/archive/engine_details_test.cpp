// What one engine does on its own: the in-process engine's GBK names and
// jobs (progress, cancel), the ZIP writer on other writers' archives, and a
// cancelled 7-Zip run.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <map>

#include "archive/archive_job.h"
#include "archive/zip_reader.h"
#include "archive/zip_writer.h"
#include "engines_fixture.h"
#include "fixtures/stored_zip.h"

namespace kestrow::engines_test {
namespace {

// The archive stores its Chinese name in GBK, without the mark that says UTF-8. Unpacking has to
// turn it into the UTF-8 path that the test compares with.
TEST(LibarchiveEngine, GbkNamesWithoutTheUtf8Mark) {
    test::TempDir tmp;
    test::FakePlatform fake;
    runner::ToolRunner runner(fake.launcher, fake.pump, fake.windows);
    auto tool = archive::makeArchiveTool(tmp.path(), runner);
    std::string zip =
        tmp.write("gbk.zip", test::makeZip({{"中文/名字.txt", "gbk"}, {"plain.txt", "p"}},
                                           {ZipCipher::None, "", false, true}));
    ASSERT_EQ(tool->extractAll(zip, tmp / "out", {}), Outcome::Ran);
    EXPECT_EQ(test::treeFiles(tmp / "out"), (Files{{"plain.txt", "p"}, {"中文/名字.txt", "gbk"}}));

    // Adding the same name from disk replaces the entry, whatever code page
    // the archive used for it.
    tmp.write("src/中文/名字.txt", "utf8");
    // Passing the folder 中文 itself makes the new entry 中文/名字.txt, the same name as the old one.
    // The two are equal only after decoding, so a comparison of the stored bytes would keep both.
    ASSERT_EQ(tool->addToZip(zip, {tmp / "src/中文"}, {}), Outcome::Ran) << tool->lastError();
    std::map<std::string, int> seen;
    for (const auto& e : test::readArchive(zip)) ++seen[e.first];
    // operator[] gives 0 for a name that isn't there, so the value 1 rules out a lost entry as
    // well as a doubled one.
    EXPECT_EQ(seen["中文/名字.txt"], 1);
    ASSERT_EQ(tool->extractAll(zip, tmp / "out2", {}), Outcome::Ran);
    EXPECT_EQ(test::treeFiles(tmp / "out2"),
              (Files{{"plain.txt", "p"}, {"中文/名字.txt", "utf8"}}));
}

// The threads share a package's entries in runs of one folder's small
// files: a folder of more entries than a run holds, folders met again after
// another, top-level files, folder entries and a large file among small ones
// all come out whole, each once.
TEST(LibarchiveEngine, EntriesSharedInRunsComeOutWhole) {
    test::TempDir tmp;
    test::FakePlatform fake;
    runner::ToolRunner runner(fake.launcher, fake.pump, fake.windows);
    auto tool = archive::makeArchiveTool(tmp.path(), runner);
    std::vector<ZipEntry> entries;
    Files expected;
    auto file = [&](const std::string& name, std::string data) {
        entries.push_back({name, data});
        expected.emplace_back(name, std::move(data));
    };
    file("top.txt", "top");
    entries.push_back({"a/", "", ZipEntry::Folder});
    for (int i = 0; i < 600; ++i) file("a/f" + std::to_string(i), "a" + std::to_string(i * 7));
    file("a/large.bin", test::randomBytes(3 << 20));
    for (int i = 0; i < 40; ++i) file("b/c/g" + std::to_string(i), std::string(i * 50, 'b'));
    for (int i = 600; i < 640; ++i) file("a/f" + std::to_string(i), "again" + std::to_string(i));
    entries.push_back({"b/empty/", "", ZipEntry::Folder});
    file("end.txt", "end");
    const std::string zip = tmp.write("runs.vpk", test::makeZip(entries));
    ASSERT_EQ(tool->extractAll(zip, tmp / "out", {}), Outcome::Ran) << tool->lastError();
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(test::treeFiles(tmp / "out"), expected);
    EXPECT_TRUE(fs::isDir(tmp / "out/b/empty"));
}

// A central directory larger than the window it is read in (1 MiB): records
// that straddle the window's edges read whole, and a damaged record beyond
// the first window is found.
TEST(ZipDirectory, ReadsADirectoryLargerThanItsReadingWindow) {
    test::TempDir tmp;
    std::vector<test::StoredEntry> entries;
    for (int i = 0; i < 9000; ++i)
        entries.push_back(
            {"data/" + std::string(60 + i % 97, 'n') + std::to_string(i), std::to_string(i)});
    std::string bytes = test::makeStoredZip(entries);
    const std::string sound = tmp.write("sound.vpk", bytes);
    std::string why;
    const auto zip = archive::zip::ZipArchive::open(sound, &why);
    ASSERT_TRUE(zip) << why;
    ASSERT_EQ(zip->directory().entries.size(), entries.size());
    ASSERT_GT(zip->fileSize() - zip->directory().offset, 1u << 20);
    for (std::size_t i = 0; i < entries.size(); ++i) {
        ASSERT_EQ(zip->utf8Name(i), entries[i].name) << i;
        ASSERT_EQ(zip->directory().entries[i].size, entries[i].data.size()) << i;
    }

    bytes[bytes.rfind("PK\x01\x02")] = 'Q';  // the last central record's signature
    const std::string damaged = tmp.write("damaged.vpk", bytes);
    EXPECT_FALSE(archive::zip::ZipArchive::open(damaged, &why));
    EXPECT_EQ(why, "中央目录第 9000 条记录损坏");
}

// The ZIP writer on archives from other writers: entries are carried over as
// they are (encrypted ones included), and ZIP64 records are read and written.
TEST(ZipWriter, CarriesOverEntriesOfOtherArchives) {
    test::TempDir tmp;
    std::string add = tmp.write("src/added.txt", "added");
    struct Case {
        std::string name;
        // Called inside the loop, so each archive is built just before its turn. The lambdas
        // capture tmp and big by reference, and both outlive the table.
        std::function<std::string()> make;  // returns the archive's path
        std::string password;
        // Sorted by name, as readArchive returns them: b.bin is listed before x/a.txt although it
        // was packed after it.
        Files before;
    };
    const std::string big = test::randomBytes(70000, 9);
    const std::vector<Case> cases = {
        {"libarchive.zip",
         [&] {
             return tmp.write("libarchive.zip",
                              test::makeZip({{"x/a.txt", "aaa"}, {"b.bin", big}}));
         },
         "",
         {{"b.bin", big}, {"x/a.txt", "aaa"}}},
        {"aes.zip",
         [&] {
             return tmp.write("aes.zip",
                              test::makeZip({{"s.txt", "secret"}}, {ZipCipher::Aes256, "pw"}));
         },
         "pw",
         {{"s.txt", "secret"}}},
        {"zipcrypto.zip",
         [&] {
             return tmp.write("zc.zip",
                              test::makeZip({{"s.txt", "secret"}}, {ZipCipher::ZipCrypto, "pw"}));
         },
         "pw",
         {{"s.txt", "secret"}}},
        {"zip64.zip",
         [&] {
             tmp.write("z64/one.txt", "one");
             tmp.write("z64/two.bin", big);
             archive::detail::JobControl job;
             archive::zip::WriterOptions opt;
             // ZIP needs the 64-bit records only from about 4 GiB or 65535 entries on. Forcing
             // them tests that path with two small files.
             opt.forceZip64 = true;
             archive::zip::addToZip(tmp / "zip64.zip", {tmp / "z64"}, job, opt);
             return tmp / "zip64.zip";
         },
         "",
         {{"z64/one.txt", "one"}, {"z64/two.bin", big}}},
        {"7zz.zip",
         [&] {
             // An empty path tells the loop to skip this case.
             if (!has7zz()) return std::string();
             tmp.write("seven/f.txt", std::string(10000, 'f'));
             test::runSevenZip({"a", "-tzip", tmp / "7zz.zip", tmp / "seven"});
             return tmp / "7zz.zip";
         },
         "",
         {{"seven/f.txt", std::string(10000, 'f')}}},
    };
    for (const auto& c : cases) {
        std::string zip = c.make();
        if (zip.empty()) continue;
        // Confirms the starting point, so that a difference found later must come from the added
        // file.
        ASSERT_EQ(withoutFolders(test::readArchive(zip, c.password)), c.before) << c.name;
        archive::detail::JobControl job;
        ASSERT_TRUE(archive::zip::addToZip(zip, {add}, job)) << c.name;
        Files after = c.before;
        after.emplace_back("added.txt", "added");
        // The new entry has to be sorted in, not left at the end: added.txt comes before b.bin.
        std::sort(after.begin(), after.end());
        EXPECT_EQ(withoutFolders(test::readArchive(zip, c.password)), after) << c.name;
        if (has7zz()) {
            // A bare -p would make 7-Zip ask for a password, so archives without one get a dummy
            // that has no effect on them.
            EXPECT_TRUE(
                test::runSevenZip({"t", "-p" + (c.password.empty() ? "x" : c.password), zip}))
                << c.name;
        }
    }
}

// Adds nothing to DefaultEngine; it just gives these tests a suite name of their own.
class LibarchiveJobs : public DefaultEngine {};

// Records each progress report, first while unpacking and then while packing the unpacked files
// again.
TEST_F(LibarchiveJobs, ProgressRunsUpToTheTotal) {
    std::string text(3 << 20, 't');
    std::string zip = tmp.write("p.vpk", test::makeZip({{"a.bin", test::randomBytes(2 << 20)},
                                                        {"b.txt", text},
                                                        {"c.txt", "c"}}));
    std::vector<std::pair<std::uint64_t, std::uint64_t>> seen;
    RunOptions opt;
    opt.progress = [&](std::uint64_t done, std::uint64_t total) { seen.emplace_back(done, total); };
    ASSERT_EQ(tool->extractAll(zip, tmp / "out", opt), Outcome::Ran);
    // Must come before back(), which is undefined on an empty vector. ASSERT leaves the test here,
    // where EXPECT would go on.
    ASSERT_FALSE(seen.empty());
    EXPECT_GT(seen.back().second, 0u);
    EXPECT_EQ(seen.back().first, seen.back().second);
    // The amount done may stand still between two reports but may not go down.
    for (std::size_t i = 1; i < seen.size(); ++i) EXPECT_GE(seen[i].first, seen[i - 1].first);

    // opt still writes into seen, so the reports of the first job have to go before the second
    // starts.
    seen.clear();
    ASSERT_EQ(tool->addToZip(tmp / "again.zip", {tmp / "out"}, opt), Outcome::Ran);
    ASSERT_FALSE(seen.empty());
    EXPECT_EQ(seen.back().first, seen.back().second);
    // The total counts bytes before compression: 2097152 for a.bin, 3145728 for b.txt and 1 for
    // c.txt, which makes 5242881.
    EXPECT_EQ(seen.back().second, (2u << 20) + text.size() + 1);
}

// Large files have their disk room set aside ahead of their writes: each
// extracted file holds its bytes and takes no more room on disk than they
// need (room set aside past a file's end would stay taken after it closes).
TEST_F(LibarchiveJobs, LargeFilesTakeTheRoomOfTheirSizeAlone) {
    const Files files{{"a.bin", test::randomBytes((20 << 20) + 3, 1)},
                      {"b.bin", test::randomBytes((1 << 20) + 1, 2)},
                      {"c.txt", std::string((9 << 20) + 7, 't')},
                      {"d.txt", "small"}};
    std::vector<ZipEntry> entries;
    for (const auto& [name, bytes] : files) entries.push_back({name, bytes});
    for (const bool stored : {false, true}) {
        const std::string out = tmp / (stored ? "stored" : "deflated");
        const std::string zip = tmp.write(stored ? "s.vpk" : "d.vpk",
                                          test::makeZip(entries, {ZipCipher::None, "", stored}));
        ASSERT_EQ(tool->extractAll(zip, out, {}), Outcome::Ran) << tool->lastError();
        EXPECT_EQ(digested(test::treeFiles(out)), digested(files)) << out;
#ifndef _WIN32  // Windows' stat gives no blocks (nor does its writer set room aside)
        for (const auto& [name, bytes] : files) {
            struct stat st {};
            ASSERT_EQ(::stat((out + "/" + name).c_str(), &st), 0) << name;
            EXPECT_LE(static_cast<std::uint64_t>(st.st_blocks) * 512, bytes.size() + (64 << 10))
                << out << "/" << name;
        }
#endif
    }
}

// Cancels an extraction and then a packing job while they run, and checks that neither leaves a
// partial file.
TEST_F(LibarchiveJobs, CancelStopsAndRemovesWhatWasBeingWritten) {
    // The data must be large enough for the job to be still running when the pump waits for the
    // first time. With a small file it could finish before the cancel arrives.
    std::string big = test::randomBytes(96 << 20, 5);
    std::string zip = tmp.write("big.vpk", test::makeZip({{"small.txt", "s"}, {"big.bin", big}},
                                                         {ZipCipher::None, "", true}));
    tmp.write("folder/big.bin", big);
    std::atomic<bool> cancel{false};
    // The flag is raised from inside the wait, so the cancel arrives after the job has begun. It
    // is atomic because it changes while the job may be reading it.
    pump.onWait = [&](int) { cancel = true; };
    RunOptions opt;
    opt.cancel = &cancel;

    EXPECT_EQ(tool->extractAll(zip, tmp / "out", opt), Outcome::Cancelled);
    EXPECT_FALSE(fs::exists(tmp / "out/big.bin"));
    EXPECT_EQ(leftovers(tmp / "out"), std::vector<std::string>());

    // The first job left the flag set. Without this reset the second would be cancelled before it
    // began, and would prove nothing about a running job.
    cancel = false;
    EXPECT_EQ(tool->addToZip(tmp / "pack.zip", {tmp / "folder"}, opt), Outcome::Cancelled);
    EXPECT_FALSE(fs::exists(tmp / "pack.zip"));
    EXPECT_EQ(leftovers(tmp.path()), std::vector<std::string>());
}

// Here the packing is done by a separate 7-Zip process, so a cancel has to end that process as
// well as the wait for it.
TEST(SevenZipEngine, CancelEndsTheTool) {
    if (!has7zz()) GTEST_SKIP() << "7zz is not installed";
    test::TempDir tmp;
    test::FakePlatform fake;
    runner::ToolRunner runner(fake.launcher, fake.pump, fake.windows);
    tmp.mkdir("bin");
    // 7-Zip has to be in place before makeArchiveTool is given the same folder. The GBK test above
    // installs nothing and works with the in-process engine.
    ASSERT_TRUE(test::installSevenZip(tmp.path()));
    auto tool = archive::makeArchiveTool(tmp.path(), runner);
    tmp.write("folder/big.bin", test::randomBytes(64 << 20, 6));
    std::atomic<bool> cancel{false};
    fake.pump.onWait = [&](int) { cancel = true; };
    RunOptions opt;
    opt.cancel = &cancel;
    EXPECT_EQ(tool->addToZip(tmp / "pack.zip", {tmp / "folder"}, opt), Outcome::Cancelled);
    // Ends what the launcher may still hold while fake and tmp exist, before the folder the tool
    // worked in is removed.
    fake.launcher.terminateAll();
}

}  // namespace
}  // namespace kestrow::engines_test
