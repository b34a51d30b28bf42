// What the content manager cannot bring to the handheld whole: the rules on
// lists of files, then each rule on a generated package in the health
// check, the preview and the conversion's notes, and the FAT32 save root
// that cannot hold a 4 GiB file.
#include <unistd.h>

#include <algorithm>

#include "check/package_check.h"
#include "convert/conversion_harness.h"
#include "convert/preview.h"
#include "fixtures/large_zip.h"
#include "services/transfer_rules.h"

namespace kestrow::convert::test {
namespace {

using install::Grade;
using install::ItemFile;

TEST(TransferRules, GradeTheFilesTheContentManagerCopies) {
    constexpr std::uint64_t k4GiB = install::kTransferLimit;
    const struct {
        const char* name;
        std::vector<ItemFile> files;
        std::vector<std::pair<Grade, std::string>> findings;  // grade and text
    } cases[] = {
        {"plain game", {{"eboot.bin", 10}, {"sce_sys/param.sfo", 5}, {"Eboot2.bin", 1}}, {}},
        {"just under 4 GiB", {{"data.psarc", k4GiB - 1}}, {}},
        {"4 GiB and more",
         {{"a.bin", k4GiB}, {"b/c.bin", k4GiB * 3 / 2}},
         {{Grade::Error,
           "内容管理助手无法传输 4 GB 以上的文件：a.bin（4.0 GB）、b/c.bin（6.0 GB）"}}},
        {"hidden names",
         {{".DS_Store", 1}, {"sce_sys/.cache/x", 1}, {"ok.txt", 1}},
         {{Grade::Warning, "隐藏文件不会被内容管理助手传输到掌机：.DS_Store、sce_sys/.cache/x"}}},
        {"many hidden names are counted",
         {{".a", 1}, {".b", 1}, {".c", 1}, {".d", 1}},
         {{Grade::Warning, "隐藏文件不会被内容管理助手传输到掌机：.a、.b、.c 等 4 个"}}},
        {"errors before warnings",
         {{".h", 1}, {"big", k4GiB}},
         {{Grade::Error, "内容管理助手无法传输 4 GB 以上的文件：big（4.0 GB）"},
          {Grade::Warning, "隐藏文件不会被内容管理助手传输到掌机：.h"}}},
    };
    for (const auto& c : cases) {
        std::vector<std::pair<Grade, std::string>> got;
        for (const auto& f : install::transferFindings(c.files)) got.emplace_back(f.grade, f.text);
        EXPECT_EQ(got, c.findings) << c.name;
    }
}

bool anyHas(const std::vector<std::string>& texts, const std::string& part) {
    return std::any_of(texts.begin(), texts.end(),
                       [&](const std::string& t) { return t.find(part) != std::string::npos; });
}

std::vector<std::string> textsOf(const PlannedPackage& p, Grade grade) {
    std::vector<std::string> out;
    for (const auto& f : p.findings)
        if (f.grade == grade) out.push_back(f.text);
    return out;
}

class TransferRulesTest : public ::testing::Test {
protected:
    ConversionHarness h;
    void SetUp() override { ASSERT_TRUE(h.setUp(Engine::Libarchive)); }
    BatchPlan plan() { return planBatch(h.view.opt, h.platform); }
};

// The files of an item as the rules see them: each folder's files in the
// byte order of their names, then its folders', hidden ones included; a
// link counts as the file it leads to, and a link to a folder is not
// followed.
TEST(TransferRules, FilesBelowListsEveryFileOnceInOrder) {
    kestrow::test::TempDir tmp;
    tmp.write("item/b.bin", "bbbb");
    tmp.write("item/A.txt", "a");
    tmp.write("item/.hidden", "hh");
    tmp.write("item/sub/z/deep.dat", std::string(300, 'd'));
    tmp.write("item/sub/y.dat", "yy");
    tmp.write("item/sub/empty.dat", "");
    fs::makeDirs(tmp / "item/nothing");
    std::vector<ItemFile> expected = {{".hidden", 2},   {"A.txt", 1},
                                      {"b.bin", 4},     {"sub/empty.dat", 0},
                                      {"sub/y.dat", 2}, {"sub/z/deep.dat", 300}};
#ifndef _WIN32
    ASSERT_EQ(::symlink("b.bin", (tmp / "item/link.bin").c_str()), 0);
    ASSERT_EQ(::symlink("sub", (tmp / "item/linked").c_str()), 0);
    expected.insert(expected.begin() + 3, {"link.bin", 4});
#endif
    const std::vector<ItemFile> found = install::filesBelow(tmp / "item");
    ASSERT_EQ(found.size(), expected.size());
    for (std::size_t i = 0; i < found.size(); ++i) {
        EXPECT_EQ(found[i].name, expected[i].name) << i;
        EXPECT_EQ(found[i].size, expected[i].size) << found[i].name;
    }
    EXPECT_TRUE(install::filesBelow(tmp / "no such folder").empty());
}

TEST_F(TransferRulesTest, AFileOf4GiBIsAnErrorAndFat32CannotHoldIt) {
    const std::string vpk = h.dir / "src/BIG.vpk";
    if (!writeSparseZip(vpk,
                        {{"eboot.bin", "SCE"}, {"sce_sys/param.sfo", appSfo("PCSE00001", "Big")}},
                        "data/big.psarc", install::kTransferLimit))
        GTEST_SKIP() << "no sparse file of 4 GiB here";
    const std::string said = "内容管理助手无法传输 4 GB 以上的文件：data/big.psarc（4.0 GB）";

    const check::Verdict v = check::checkPackage(vpk);
    EXPECT_TRUE(anyHas(v.problems, said)) << check::verdictLine(v);
    EXPECT_EQ(v.problems.size(), 1u) << check::verdictLine(v);  // the entry reads whole

    BatchPlan p = plan();
    ASSERT_EQ(p.packages.size(), 1u);
    EXPECT_EQ(gradeText(p.packages[0]), "错误");
    EXPECT_TRUE(anyHas(textsOf(p.packages[0], Grade::Error), said));
    EXPECT_EQ(p.packages[0].announced,
              install::kTransferLimit + 3 + 2 * appSfo("PCSE00001", "Big").size());

    // A save root on FAT32: the preview and the batch refuse the package
    // before anything is extracted.
    FakeFreeSpace fat32;
    fat32.kind = "FAT32";
    fat32.caseApart = false;
    h.platform.freeSpace = &fat32;
    p = plan();
    ASSERT_EQ(p.packages.size(), 1u);
    EXPECT_EQ(p.packages[0].action, PlannedAction::Fail);
    EXPECT_EQ(p.packages[0].step, kFileSystemStep);
    const std::string refusal =
        install::noRoomForLargeFile("data/big.psarc", install::kTransferLimit);
    EXPECT_EQ(p.packages[0].detail, refusal);
    h.convert();
    ASSERT_EQ(h.view.problems.size(), 1u);
    EXPECT_EQ(h.view.problems[0].step, kFileSystemStep);
    EXPECT_EQ(h.view.problems[0].reason, refusal);
    EXPECT_FALSE(h.view.problems[0].note);
    EXPECT_TRUE(fs::listNames(h.save).empty());
    EXPECT_EQ(h.finalMessage(), "0 个vpk处理完成");
}

TEST_F(TransferRulesTest, CaseOnlyAndHiddenNamesInCheckPreviewAndNotes) {
    Files game = gameFiles();
    // Of two names that differ only in case the handheld's card keeps one:
    // the entry name rule says so (a warning where both can be extracted;
    // where the system ignores case it fails the package, as its own tests
    // hold).
    const bool apart = platform::SystemFreeSpace().tellsCaseApart(h.save);
    if (apart) {
        game["readme.txt"] = "a";
        game["README.TXT"] = "b";
    }
    game[".DS_Store"] = "x";
    h.writeArchive("src/GAME.vpk", entriesOf(game));
    const std::string clash = "只有大小写不同的条目";
    const std::string hidden = "隐藏文件不会被内容管理助手传输到掌机：.DS_Store";

    const check::Verdict v = check::checkPackage(h.src + "/GAME.vpk");
    EXPECT_EQ(anyHas(v.warnings, clash), apart) << check::verdictLine(v);
    EXPECT_TRUE(anyHas(v.warnings, hidden)) << check::verdictLine(v);

    const BatchPlan p = plan();
    ASSERT_EQ(p.packages.size(), 1u);
    EXPECT_EQ(anyHas(textsOf(p.packages[0], Grade::Warning), clash), apart);
    EXPECT_TRUE(anyHas(textsOf(p.packages[0], Grade::Warning), hidden));
    EXPECT_EQ(p.packages[0].handheldTitle, "Some Game");
    const auto lines = planLines(p);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_NE(lines[0].find("掌机显示"), std::string::npos);
    EXPECT_NE(lines[0].find("传输大小"), std::string::npos);
    EXPECT_NE(lines[1].find("Some Game"), std::string::npos);

    // The conversion goes through and notes what the content manager
    // will not bring over (where both spellings could be extracted).
    h.fileSystem.caseApart = true;
    h.convert();
    EXPECT_EQ(h.finalMessage(), "1 个vpk处理完成");
    std::vector<std::string> notes;
    for (const auto& problem : h.view.problems) {
        EXPECT_TRUE(problem.note) << problem.reason;
        if (problem.step == kTransferStep) notes.push_back(problem.reason);
    }
    EXPECT_TRUE(anyHas(notes, "警告：隐藏文件不会被内容管理助手传输到掌机：GAME/.DS_Store"))
        << ::testing::PrintToString(notes);
    if (apart) {
        EXPECT_TRUE(anyHas(notes, "警告：压缩包中有两个只有大小写不同的条目"))
            << ::testing::PrintToString(notes);
    }
}

// A param.sfo that is no sound PSF: the handheld shows the folder name.
TEST_F(TransferRulesTest, TheHandheldShowsTheFolderNameWithoutASoundParamSfo) {
    Files game = gameFiles();
    std::string sfo = game.at("sce_sys/param.sfo");
    sfo[16] = '\x7f';  // more index entries than the file holds
    game["sce_sys/param.sfo"] = sfo;
    h.writeArchive("src/GAME.vpk", entriesOf(game));
    const BatchPlan p = plan();
    ASSERT_EQ(p.packages.size(), 1u);
    EXPECT_EQ(p.packages[0].handheldTitle, "GAME");
}

}  // namespace
}  // namespace kestrow::convert::test
