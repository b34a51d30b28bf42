// Both archive engines extract and pack alike: whole archives, passwords,
// one inner file, and adding to a ZIP.
#include <gtest/gtest.h>

#include <regex>
#include <set>

#include "engines_fixture.h"
#include "fixtures/rar_writer.h"

namespace kestrow::engines_test {
namespace {

// Runs each TEST_P below once for every engine in kEngines. The prefix is left empty, so the test
// names carry just the suite, the test and the engine.
INSTANTIATE_TEST_SUITE_P(, Engines, ::testing::ValuesIn(test::kEngines), test::engineTestName);

// Checks each package in two ways: names and sizes against the JSON listing stored next to it,
// then the contents against what readArchive finds in the same package.
TEST_P(Engines, RealPackagesExtractWhole) {
    std::string dir = std::string(KESTROW_REALDATA) + "/vpk";
    // The folder also holds the .json listings, so everything that isn't a package is dropped
    // first.
    auto vpks = fs::listFiles(dir);
    vpks.erase(std::remove_if(vpks.begin(), vpks.end(),
                              [](const std::string& p) { return fs::kindOf(p) != "VPK"; }),
               vpks.end());
    if (vpks.empty()) GTEST_SKIP() << "no real packages in " << dir;
    // Captures name, size and folder mark. [^}]* keeps a match inside one JSON object, so a name
    // can't be paired with the mark of a later entry. The raw string needs its own delimiter
    // because the pattern contains a bracket followed by a quote.
    const std::regex entry(R"re("name": "([^"]*)",\s*"size": (\d+),[^}]*"is_dir": (true|false))re");
    for (const auto& vpk : vpks) {
        std::string out = tmp / ("out/" + fs::fileName(vpk));
        ASSERT_EQ(tool->extractAll(vpk, out, {}), Outcome::Ran);
        std::string listing = test::readFile(vpk + ".json");
        int files = 0;
        // A default-constructed iterator marks the end of the matches.
        for (std::sregex_iterator m(listing.begin(), listing.end(), entry), end; m != end; ++m) {
            std::string name = (*m)[1];
            if ((*m)[3] == "true") {
                EXPECT_TRUE(fs::isDir(out + "/" + name)) << vpk << " " << name;
            } else {
                ++files;
                EXPECT_EQ(fs::fileSize(out + "/" + name), std::stoull((*m)[2]))
                    << vpk << " " << name;
            }
        }
        // If the listing had another layout, the pattern would match nothing and the loop would
        // pass without checking a single file.
        EXPECT_GT(files, 0) << vpk;
        // treeFiles reports files alone, so folder entries are taken out of the archive's side
        // before comparing.
        EXPECT_EQ(digested(test::treeFiles(out)), digested(withoutFolders(test::readArchive(vpk))))
            << vpk;
    }
}

// Unpacks the same tree from several formats into a folder that already has files in it. Every
// format must give the same result.
TEST_P(Engines, ExtractAllKeepsFoldersAndOverwrites) {
    // Random bytes hardly compress while a run of one letter shrinks to almost nothing, so both
    // extremes of the decompressor are used.
    const std::string big = test::randomBytes(300 << 10);
    const std::string text(200 << 10, 'k');
    struct Case {
        std::string name;
        std::string bytes;
        bool libarchiveOnly;  // Debian's 7zz has no RAR support
    };
    std::vector<test::RarEntry> rar = {{"a.txt", "new"},    {"sub", "", true},
                                       {"sub/b.bin", big},  {"sub/deep/c.txt", text},
                                       {"empty", "", true}, {"zero.txt", ""}};
    std::vector<ZipEntry> zip = {
        {"a.txt", "new"},         {"sub/", "", ZipEntry::Folder},   {"sub/b.bin", big},
        {"sub/deep/c.txt", text}, {"empty/", "", ZipEntry::Folder}, {"zero.txt", ""}};
    const std::vector<Case> cases = {
        {"game.vpk", test::makeZip(zip), false},
        {"stored.zip", test::makeZip(zip, {ZipCipher::None, "", true}), false},
        {"game.rar", test::makeRar4(rar), true},
        {"game5.rar", test::makeRar5(rar), true},
    };
    for (const auto& c : cases) {
        if (c.libarchiveOnly && sevenZip()) continue;
        std::string out = tmp.mkdir("out-" + c.name);
        // a.txt is also in the archive and must be overwritten. keep.txt isn't, and has to
        // survive.
        tmp.write("out-" + c.name + "/a.txt", "old");
        tmp.write("out-" + c.name + "/keep.txt", "mine");
        ASSERT_EQ(tool->extractAll(input(c.name, c.bytes), out, {}), Outcome::Ran);
        EXPECT_EQ(test::treeFiles(out), (Files{{"a.txt", "new"},
                                               {"keep.txt", "mine"},
                                               {"sub/b.bin", big},
                                               {"sub/deep/c.txt", text},
                                               {"zero.txt", ""}}))
            << c.name;
        // treeFiles doesn't show empty folders, so this one is checked on its own.
        EXPECT_TRUE(fs::isDir(out + "/empty")) << c.name;
        EXPECT_EQ(leftovers(out), std::vector<std::string>()) << c.name;
    }
}

// Opens each archive with the right password, a wrong one and none, for both ZIP ciphers.
TEST_P(Engines, EncryptedZipOpensWithItsPasswordOnly) {
    const std::string secret = "secret table\r\n" + std::string(50000, 'x');
    for (ZipCipher cipher : {ZipCipher::ZipCrypto, ZipCipher::Aes256}) {
        std::string name = cipher == ZipCipher::ZipCrypto ? "zipcrypto.zip" : "aes.zip";
        std::string zip = input(name, test::makeZip({{"xzb.txt", secret}}, {cipher, "kvr480317"}));
        // Each attempt gets its own folder. In a shared one, the file from the good run would hide
        // what the failing runs leave.
        std::string good = tmp / ("good-" + name), wrong = tmp / ("wrong-" + name),
                    none = tmp / ("none-" + name);
        ASSERT_EQ(tool->extractAllWithPassword(zip, "kvr480317", good, {}), Outcome::Ran);
        EXPECT_EQ(test::readFile(good + "/xzb.txt"), secret) << name;
        // A wrong or missing password fails the job and leaves no file at
        // all (7-Zip itself would leave an empty one).
        EXPECT_EQ(tool->extractAllWithPassword(zip, "nope", wrong, {}), Outcome::Failed);
        EXPECT_FALSE(tool->lastError().empty());
        // An encrypted archive opened without a password must fail as well, rather than wait for
        // someone to type one.
        EXPECT_EQ(tool->extractAll(zip, none, {}), Outcome::Failed);
        for (const auto& out : {wrong, none}) {
            EXPECT_FALSE(fs::exists(out + "/xzb.txt")) << name;
        }
        EXPECT_EQ(workFiles(tmp.path()), std::vector<std::string>()) << name;
    }
}

TEST_P(Engines, ExtractOneTakesTheEntryFromTheTopOnly) {
    struct Case {
        std::string name;
        std::string bytes;
        const char* expected;  // content of out/param.sfo, or null: none
        bool libarchiveOnly = false;
        Outcome outcome = Outcome::Ran;
    };
    const std::vector<Case> cases = {
        {"both.vpk",
         test::makeZip({{"wrap/sce_sys/param.sfo", "nested"}, {"sce_sys/param.sfo", "top"}}),
         "top"},
        {"nested.zip", test::makeZip({{"wrap/sce_sys/param.sfo", "nested"}}), nullptr},
        // Whatever its case in the archive, and named as asked.
        {"upper.zip", test::makeZip({{"SCE_SYS/PARAM.SFO", "upper"}}), "upper"},
        {"top.rar", test::makeRar4({{"Sce_Sys/param.sfo", "rar"}, {"eboot.bin", "e"}}), "rar",
         true},
        // Two entries with the name: neither is taken for the real one.
        {"twice.vpk",
         test::makeZip({{"sce_sys/param.sfo", "first"}, {"sce_sys/param.sfo", "later"}}), nullptr,
         false, Outcome::Failed},
        {"not-an-archive.vpk", "just text\n", nullptr, false, Outcome::Failed},
    };
    for (const auto& c : cases) {
        if (c.libarchiveOnly && sevenZip()) continue;
        std::string out = tmp / ("probe-" + c.name);
        RunOptions opt;
        opt.spaceAfterToolName = true;  // the classification's form
        EXPECT_EQ(tool->extractOne(input(c.name, c.bytes), out, "sce_sys/param.sfo", opt), c.outcome)
            << c.name;
        if (c.expected) {
            EXPECT_EQ(test::treeFiles(out), (Files{{"param.sfo", c.expected}})) << c.name;
        } else {
            EXPECT_TRUE(test::treeFiles(out).empty()) << c.name;
        }
    }
}

// A file left by an earlier extraction must be replaced. If it stayed, the caller would read the
// data of another package.
TEST_P(Engines, ExtractOneReplacesAnOlderFile) {
    std::string vpk = input("g.vpk", test::makeZip({{"sce_sys/param.sfo", "fresh"}}));
    std::string out = tmp.mkdir("probe");
    tmp.write("probe/param.sfo", "stale");
    ASSERT_EQ(tool->extractOne(vpk, out, "sce_sys/param.sfo", {}), Outcome::Ran);
    EXPECT_EQ(test::readFile(out + "/param.sfo"), "fresh");
}

TEST_P(Engines, AddToZipCreatesThenAddsAndReplaces) {
    const std::string random = test::randomBytes(200 << 10, 7);
    std::string text;
    for (int i = 0; i < 60000; ++i) text += "line " + std::to_string(i % 977) + " of the script\n";
    std::string dlc = tmp.mkdir("game/addcont");
    tmp.write("game/addcont/a.txt", "first");
    tmp.write("game/addcont/sub/b.bin", random);
    tmp.write("game/addcont/sub/c.txt", text);  // several MiB: compressed in chunks
    tmp.mkdir("game/addcont/sub/empty");
    const std::string ebootBytes("SCE\0eboot", 9);  // a NUL inside
    std::string eboot = tmp.write("game/eboot.bin", ebootBytes);
    std::string zip = tmp / "game/addcont.zip";

    ASSERT_EQ(tool->addToZip(zip, {dlc, eboot}, {}), Outcome::Ran);
    auto entries = test::readArchive(zip);
    std::set<std::string> names;
    for (const auto& e : entries) names.insert(e.first);
    for (const char* folder : {"addcont/", "addcont/sub/", "addcont/sub/empty/"})
        EXPECT_TRUE(names.count(folder)) << folder;
    EXPECT_EQ(digested(withoutFolders(entries)), digested(Files{{"addcont/a.txt", "first"},
                                                                {"addcont/sub/b.bin", random},
                                                                {"addcont/sub/c.txt", text},
                                                                {"eboot.bin", ebootBytes}}));

    // Again: changed and new files replace and join, entries whose files are
    // gone from the folder stay, nothing is doubled.
    tmp.write("game/addcont/a.txt", "second");
    tmp.write("game/addcont/new.txt", "new");
    ASSERT_TRUE(fs::removeFile(dlc + "/sub/c.txt"));
    ASSERT_EQ(tool->addToZip(zip, {dlc}, {}), Outcome::Ran);
    entries = test::readArchive(zip);
    std::multiset<std::string> all;
    for (const auto& e : entries) all.insert(e.first);
    EXPECT_EQ(std::set<std::string>(all.begin(), all.end()).size(), all.size())
        << "doubled entries";
    EXPECT_EQ(digested(withoutFolders(entries)), digested(Files{{"addcont/a.txt", "second"},
                                                                {"addcont/new.txt", "new"},
                                                                {"addcont/sub/b.bin", random},
                                                                {"addcont/sub/c.txt", text},
                                                                {"eboot.bin", ebootBytes}}));
    if (has7zz()) {
        EXPECT_TRUE(test::runSevenZip({"t", zip}));
    }
    EXPECT_EQ(leftovers(tmp / "game"), std::vector<std::string>());

    // The engine reads back what it wrote.
    std::string out = tmp / "back";
    ASSERT_EQ(tool->extractAll(zip, out, {}), Outcome::Ran);
    EXPECT_EQ(digested(test::treeFiles(out)), digested(withoutFolders(entries)));
    EXPECT_TRUE(fs::isDir(out + "/addcont/sub/empty"));
}

// Tries a short text and an empty file as targets. Neither may be taken for an archive to rebuild,
// and the test looks at the bytes on disk, not at the returned outcome.
TEST_P(Engines, AddToZipLeavesAFileThatIsNoArchiveAlone) {
    std::string src = tmp.write("src/file.txt", "data");
    for (const std::string& bytes : {std::string("hello\n"), std::string()}) {
        std::string zip = tmp.write("z/target.zip", bytes);
        tool->addToZip(zip, {src}, {});
        EXPECT_EQ(test::readFile(zip), bytes);
    }
    // Nothing else may remain beside the target, such as a half-written new archive.
    EXPECT_EQ(test::treePaths(tmp / "z"), std::vector<std::string>{"target.zip"});
}

}  // namespace
}  // namespace kestrow::engines_test
