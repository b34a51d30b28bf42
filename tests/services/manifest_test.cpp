// The manifest of a batch and the check of a copy against it: the text is
// sha256sum's (its own check reads ours, ours reads its), and a copy with a
// file missing, changed or added is told apart from an exact one.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>

#include "fixtures/run_program.h"
#include "fixtures/special_files.h"
#include "fixtures/temp_dir.h"
#include "platform/path_rules.h"
#include "services/fs.h"
#include "services/manifest.h"
#include "services/text_file.h"

namespace kestrow::manifest {
namespace {

const std::string kEmpty = "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";
const std::string kAbc = "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";

TEST(Manifest, LinesAreSha256sumsOwnAndReadBack) {
    struct Case {
        std::string path, line;
    };
    const Case cases[] = {
        {"GAME/GAME/eboot.bin", kAbc + "  GAME/GAME/eboot.bin"},
        {"游戏 1/a b.txt", kAbc + "  游戏 1/a b.txt"},
        {"A/back\\slash", "\\" + kAbc + "  A/back\\\\slash"},
        {"A/new\nline\r", "\\" + kAbc + "  A/new\\nline\\r"},
    };
    std::string text;
    for (const auto& c : cases) {
        EXPECT_EQ(lineOf({kAbc, c.path}), c.line);
        text += c.line + "\n";
    }
    const Parsed p = parse(text);
    EXPECT_TRUE(p.errors.empty());
    ASSERT_EQ(p.entries.size(), std::size(cases));
    for (std::size_t i = 0; i < p.entries.size(); ++i) {
        EXPECT_EQ(p.entries[i].path, cases[i].path);
        EXPECT_EQ(p.entries[i].hash, kAbc);
    }

    // The binary form, upper-case digits and CR LF are read too; what is no
    // manifest line is named by its number.
    std::string upper = kAbc;
    std::transform(upper.begin(), upper.end(), upper.begin(), ::toupper);
    const Parsed q = parse(upper + " *x.bin\r\n\n" + kAbc + " one-space\n" + kAbc.substr(1) +
                           "  short\n\\" + kAbc + "  bad\\qescape\n");
    ASSERT_EQ(q.entries.size(), 1u);
    EXPECT_EQ(q.entries[0].hash, kAbc);
    EXPECT_EQ(q.entries[0].path, "x.bin");
    EXPECT_EQ(q.errors,
              (std::vector<std::string>{"第 3 行格式不对", "第 4 行格式不对", "第 5 行格式不对"}));
}

// A file whose name a manifest line must escape (a backslash), or, on
// Windows, where a backslash parts names, one in a Chinese-named folder.
#ifdef _WIN32
const std::string kOddName = "B/B/名字/with back.txt";
#else
const std::string kOddName = "B/B/name\\with back.txt";
#endif

class ManifestFiles : public ::testing::Test {
protected:
    test::TempDir dir;
    std::string root = dir.mkdir("save");

    void SetUp() override {
        dir.write("save/A/A/eboot.bin", "abc");
        dir.write("save/A/icon0.png", "");
        dir.write("save/B/B/sce_sys/param.sfo", std::string(3 << 20, 'x'));
        dir.write("save/" + kOddName, "abc");
        dir.write("save/OTHER/kept.txt", "not converted by the batch");
    }
};

TEST_F(ManifestFiles, WrittenWholeAndCheckedBySha256sum) {
    const std::string m = dir / "m.sha256";
    const Written w = write(root, {root + "/A", root + "/B"}, m);
    ASSERT_TRUE(w.ok) << w.error;
    EXPECT_EQ(w.files, 4u);
    EXPECT_FALSE(fs::exists(m + ".kestrow-part"));
    const std::string text = textfile::readBytes(m).value_or("");
    EXPECT_NE(text.find(kAbc + "  A/A/eboot.bin\n"), std::string::npos) << text;
    EXPECT_NE(text.find(kEmpty + "  A/icon0.png\n"), std::string::npos) << text;
    EXPECT_EQ(text.find("OTHER"), std::string::npos);
#ifdef _WIN32
    // No sha256sum here: its form of the line, "/" between the names.
    EXPECT_NE(text.find(kAbc + "  " + kOddName + "\n"), std::string::npos) << text;
#else
    EXPECT_TRUE(test::shell("cd '" + root + "' && sha256sum --quiet -c '" + m + "'"));

    // sha256sum's own list, escaped names and all, is read as ours.
    ASSERT_TRUE(test::shell("(cd '" + root +
                            "' && sha256sum A/A/eboot.bin 'B/B/name\\with back.txt' > '" +
                            (dir / "theirs") + "')"));
    const Parsed theirs = parse(textfile::readBytes(dir / "theirs").value_or(""));
    EXPECT_TRUE(theirs.errors.empty());
    ASSERT_EQ(theirs.entries.size(), 2u);
    EXPECT_EQ(theirs.entries[1].path, "B/B/name\\with back.txt");
    EXPECT_TRUE(verify(root, theirs.entries).missing.empty());
    EXPECT_EQ(verify(root, theirs.entries).checked, 2u);
#endif
}

TEST_F(ManifestFiles, ACopyIsCheckedForMissingChangedAndExtraFiles) {
    const std::string m = dir / "m.sha256";
    ASSERT_TRUE(write(root, {root + "/A", root + "/B"}, m).ok);
    const auto entries = parse(textfile::readBytes(m).value_or("")).entries;

    // The exact copy passes; files beside the manifest's folders do not count.
    Verdict v = verify(root, entries, {.threads = 3});
    EXPECT_TRUE(v.sound());
    EXPECT_EQ(summaryLine(v), "4 个文件校验一致");

    fs::removeFile(root + "/A/icon0.png");
    dir.write("save/A/A/eboot.bin", "abd");
    dir.write("save/B/B/new.txt", "x");
#ifdef _WIN32
    // No FIFOs on Windows: param.sfo stays a file that reads as it should.
    v = verify(root, entries);
    EXPECT_EQ(v.unreadable, std::vector<std::string>{});
    EXPECT_EQ(summaryLine(v), "2 个文件校验一致，缺少 1 个，不一致 1 个，多出 1 个");
#else
    const std::string fifo = root + "/B/B/sce_sys/param.sfo";
    fs::removeFile(fifo);
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    ASSERT_TRUE(test::endsInTime([&] { v = verify(root, entries); }, {fifo}))
        << "the check opened a FIFO";
    EXPECT_EQ(v.unreadable, std::vector<std::string>{"B/B/sce_sys/param.sfo"});
    EXPECT_EQ(summaryLine(v), "1 个文件校验一致，缺少 1 个，不一致 1 个，多出 1 个，无法读取 1 个");
#endif
    EXPECT_EQ(v.missing, std::vector<std::string>{"A/icon0.png"});
    EXPECT_EQ(v.changed, std::vector<std::string>{"A/A/eboot.bin"});
    EXPECT_EQ(v.extra, std::vector<std::string>{"B/B/new.txt"});
    EXPECT_FALSE(v.sound());

    // A stop ends the check without a verdict on the files.
    std::atomic<bool> stop{true};
    v = verify(root, entries, {.stop = &stop});
    EXPECT_TRUE(v.stopped);
    EXPECT_EQ(summaryLine(v).rfind("已停止：", 0), 0u);
}

// Only what lies below the folder is read or listed: an entry that leads
// out by its text (.., an absolute path, a drive on Windows) or through a
// link is listed as outside and never read (each outside file here has
// the right hash: read, it would count as matching), and the walk for
// files the manifest does not name stays inside the folder too.
TEST_F(ManifestFiles, NothingOutsideTheFolderIsReadOrListed) {
    dir.write("abc.txt", "abc");
    dir.write("elsewhere/x.txt", "abc");
    std::vector<Entry> entries = {
        {kAbc, "./A/A/eboot.bin"},
        {kAbc, "../abc.txt"},
        {kAbc, "A/../../abc.txt"},
        {kAbc, dir / "abc.txt"},
    };
    std::vector<std::string> outside = {"../abc.txt", "A/../../abc.txt", dir / "abc.txt"};
#ifdef _WIN32
    for (const std::string p :
         {"C:abc.txt", "C:\\abc.txt", "\\\\server\\share\\abc.txt", "A\\..\\..\\abc.txt"}) {
        entries.push_back({kAbc, p});
        outside.push_back(p);
    }
#else
    // A link to a file outside, and a top folder that is a link outside.
    std::filesystem::create_symlink(fs::toPath(dir / "abc.txt"), fs::toPath(root + "/A/out.txt"));
    std::filesystem::create_directory_symlink(fs::toPath(dir / "elsewhere"),
                                              fs::toPath(root + "/L"));
    entries.push_back({kAbc, "A/out.txt"});
    entries.push_back({kAbc, "L/x.txt"});
    outside.push_back("A/out.txt");
    outside.push_back("L/x.txt");
#endif
    const Verdict v = verify(root, entries);
    EXPECT_EQ(v.outside, outside);
    EXPECT_EQ(v.checked, 1u);
    EXPECT_TRUE(v.missing.empty());
    EXPECT_TRUE(v.unreadable.empty());
    // A/icon0.png is below a top folder of the manifest and not named; the
    // parent folder's files (reached through "..") are not listed.
    EXPECT_EQ(v.extra, std::vector<std::string>{"A/icon0.png"});
    EXPECT_FALSE(v.sound());
    EXPECT_EQ(summaryLine(v),
              "1 个文件校验一致，多出 1 个，不在目录中 " + std::to_string(outside.size()) + " 个");
    EXPECT_EQ(bytesToRead(root, entries), 3u);
    const auto rows = reportRows(root, v);
    ASSERT_EQ(rows.size(), 1 + outside.size());
    for (std::size_t i = 1; i < rows.size(); ++i) {
        EXPECT_EQ(rows[i].outcome, "不在目录中，未读取");
        EXPECT_EQ(rows[i].size, "") << "not even its size is looked at";
    }
}

// A manifest that cannot be written whole is not written at all.
TEST_F(ManifestFiles, AManifestNotWrittenWholeLeavesNothing) {
    const std::string nowhere = dir / "missing/m.sha256";
    Written w = write(root, {root + "/A"}, nowhere);
    EXPECT_FALSE(w.ok);
    EXPECT_EQ(w.error, "无法写入 " + platform::displayPath(nowhere));
    EXPECT_FALSE(fs::exists(nowhere + ".kestrow-part"));

    const std::string m = dir / "m.sha256";
    std::atomic<bool> stop{true};
    w = write(root, {root + "/A"}, m, {.stop = &stop});
    EXPECT_FALSE(w.ok);
    EXPECT_EQ(w.error, "已停止");
    EXPECT_FALSE(fs::exists(m));

    w = write(root, {dir.mkdir("elsewhere")}, m);
    EXPECT_TRUE(w.ok) << "an empty folder gives an empty manifest";
    dir.write("elsewhere/x", "x");
    w = write(root, {dir / "elsewhere"}, m);
    EXPECT_FALSE(w.ok) << "a file outside the root has no relative path";
}

}  // namespace
}  // namespace kestrow::manifest
