// What a batch leaves to keep: kestrow convert --manifest, then kestrow
// verify on the copy (what a user runs after copying games to a memory
// card), and the --report file of convert, check and classify.
#include <gtest/gtest.h>

#include <map>

#include "fixtures/run_program.h"
#include "fixtures/sfo_builder.h"
#include "fixtures/temp_dir.h"
#include "fixtures/vpk_builder.h"
#include "platform/path_rules.h"
#include "platform/program_folder.h"
#include "services/fs.h"
#include "services/manifest.h"
#include "services/text_file.h"

namespace kestrow::app {
namespace {

TEST(VerifyCommand, TheManifestOfABatchVerifiesItsCopy) {
    test::TempDir dir;
    const std::string app = test::makeProgramFolder(dir / "app");
    dir.mkdir("save");
    dir.mkdir("src");
    test::writeZip(dir / "src/A.vpk", {{"sce_sys/param.sfo", test::appSfo("PCSE00001", "One")},
                                       {"eboot.bin", "SCE-A"}});
    test::writeZip(dir / "src/B.vpk", {{"sce_sys/param.sfo", test::appSfo("PCSE00002", "Two")},
                                       {"eboot.bin", "SCE-B"}});
    // args is taken by value, so the program and its folder can be put in front without touching
    // the caller's list.
    auto kestrow = [&](std::vector<std::string> args) {
        args.insert(args.begin(), {test::kestrowExe(), "--program-folder", app});
        return test::runProgram(args);
    };
    const std::string manifest = dir / "games.sha256";
    // --title-id-names names the folders after the title IDs, which is why the file changed below
    // lies under PCSE00002 and not under B.
    auto r = kestrow({"convert", dir / "src", dir / "save", "--title-id-names", "--background",
                      "--manifest", manifest});
    // ASSERT, because each step below works on the copy and the manifest made here.
    ASSERT_EQ(r.exitCode, 0) << r.err;
    // Two packages give 6 files, so each leaves three in the copy, one more than the two packed
    // into it.
    EXPECT_NE(r.err.find("清单已写入 " + platform::displayPath(manifest) + "（6 个文件）"),
              std::string::npos)
        << r.err;

    r = kestrow({"verify", dir / "save", manifest});
    EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
    EXPECT_EQ(r.out, "6 个文件校验一致\n");

    // The new content has the same 5 bytes in length as "SCE-B", so a comparison of sizes would
    // miss it and the content itself must be checked.
    dir.write("save/PCSE00002/PCSE00002/eboot.bin", "SCE-b");
    r = kestrow({"verify", dir / "save", manifest});
    EXPECT_EQ(r.exitCode, 1);
    // One of the 6 files differs, which leaves 5. The path is given relative to the verified
    // folder.
    EXPECT_EQ(r.out, platform::displayPath("PCSE00002/PCSE00002/eboot.bin") +
                         ": 不一致\n5 个文件校验一致，不一致 1 个\n");

    // A missing argument is a usage error with 2; a manifest that cannot be read or parsed, as
    // below, is a failed run with 1.
    EXPECT_EQ(kestrow({"verify", dir / "save"}).exitCode, 2);
    r = kestrow({"verify", dir / "save", dir / "none.sha256"});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_NE(r.err.find("无法读取清单"), std::string::npos) << r.err;
    dir.write("bad.sha256", "not a manifest\n");
    r = kestrow({"verify", dir / "save", dir / "bad.sha256"});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_NE(r.err.find("第 1 行格式不对"), std::string::npos) << r.err;
}

// --dry-run prints the plan and writes nothing: no folder, no record.
TEST(DryRunOption, PrintsThePlanAndWritesNothing) {
    test::TempDir dir;
    const std::string app = test::makeProgramFolder(dir / "app");
    dir.mkdir("save");
    dir.mkdir("src");
    // Both packages carry PCSE00001, so under --title-id-names they aim at the same folder: the
    // first is planned as new and the second as a conflict.
    test::writeZip(dir / "src/A.vpk", {{"sce_sys/param.sfo", test::appSfo("PCSE00001", "游戏一")},
                                       {"eboot.bin", "SCE-A"}});
    test::writeZip(dir / "src/B.vpk", {{"sce_sys/param.sfo", test::appSfo("PCSE00001", "Two")},
                                       {"eboot.bin", "SCE-B"}});
    auto kestrow = [&](std::vector<std::string> args) {
        args.insert(args.begin(), {test::kestrowExe(), "--program-folder", app});
        return test::runProgram(args);
    };
    auto r = kestrow({"convert", dir / "src", dir / "save", "--dry-run", "--title-id-names"});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    // The spaces are part of the check. The columns line up by display width: "游戏一" takes 6
    // columns and gets 2 spaces, "Two" takes 3 and gets 5, so both fill 8.
    EXPECT_NE(r.out.find("新建  正常  PCSE00001  游戏一  游戏"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("冲突  正常  PCSE00001  Two     游戏"), std::string::npos) << r.out;
    // Stops before the amount of space needed, which the test does not fix.
    EXPECT_NE(r.out.find("预览：2 个包：1 个新建，1 个冲突；需要 "), std::string::npos) << r.out;
    EXPECT_TRUE(fs::listNames(dir / "save").empty());
    EXPECT_FALSE(fs::exists(app + platform::kConversionRecord));

    // A preview converts nothing that a manifest could list, so the two options together are a
    // usage error.
    r = kestrow({"convert", dir / "src", dir / "save", "--dry-run", "--manifest", dir / "m"});
    EXPECT_EQ(r.exitCode, 2);
    r = kestrow({"convert", dir / "none", dir / "save", "--dry-run"});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_NE(r.err.find("找不到"), std::string::npos) << r.err;
}

// The rows of an RFC 4180 text, read without the writer's help.
std::vector<std::vector<std::string>> readCsv(std::string text) {
    const std::string bom = "\xEF\xBB\xBF";
    // EXPECT and not ASSERT, as googletest's fatal assertions work only in functions that return
    // void.
    EXPECT_EQ(text.rfind(bom, 0), 0u) << "no byte-order mark";
    text.erase(0, bom.size());
    // Starts with one row holding one empty field, so that rows.back().back() is valid from the
    // first character on.
    std::vector<std::vector<std::string>> rows(1, std::vector<std::string>(1));
    bool quoted = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (quoted) {
            // The doubled quote has to be tested before the closing one. The field "One,
            // ""quoted""" gives One, "quoted": the comma is plain text inside quotes, each pair
            // gives one quote, and the last single quote closes the field.
            if (c == '"' && i + 1 < text.size() && text[i + 1] == '"')
                rows.back().back() += text[++i];
            else if (c == '"')
                quoted = false;
            else
                rows.back().back() += c;
        } else if (c == '"') {
            quoted = true;
        } else if (c == ',') {
            rows.back().emplace_back();
        } else if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') {
            // Steps over the line feed of the pair. A new row is begun only if text follows, so
            // the line end that closes the file adds no empty row.
            ++i;
            if (i + 1 < text.size()) rows.emplace_back(1);
        } else {
            rows.back().back() += c;
        }
    }
    return rows;
}

// Each command's report has a row per package that matches the run: the
// outcome, the step and reason of a failure, the package's SHA-256 where it
// now lies.
TEST(ReportOption, EachCommandsRowsMatchItsRun) {
    test::TempDir dir;
    const std::string app = test::makeProgramFolder(dir / "app");
    dir.mkdir("save");
    dir.mkdir("classes");
    auto kestrow = [&](std::vector<std::string> args) {
        args.insert(args.begin(), {test::kestrowExe(), "--program-folder", app});
        return test::runProgram(args);
    };
    // Builds the source folder anew, because convert --move-out and classify take A.vpk out of it.
    auto fill = [&] {
        fs::removeTree(dir / "src");
        dir.mkdir("src");
        test::writeZip(dir / "src/A.vpk",
                       {{"sce_sys/param.sfo", test::appSfo("PCSE00001", "One, \"quoted\"")},
                        {"eboot.bin", "SCE-A"}});
        // The literal is split because a hex escape takes in all hex digits that follow: unsplit,
        // "\x04c" would swallow the c. The file is 4 + 9 = 13 bytes long, the size expected in the
        // report below.
        dir.write("src/cut.vpk",
                  "PK\x03\x04"
                  "cut short");
    };
    // Keys the rows by file name, so the tests do not depend on their order. A report that cannot
    // be read becomes "" and fails in readCsv on the missing byte-order mark.
    auto rowsOf = [](const std::string& csv) {
        std::map<std::string, std::vector<std::string>> byName;
        const auto rows = readCsv(textfile::readBytes(csv).value_or(""));
        EXPECT_EQ(rows.at(0).at(0), "路径");
        for (std::size_t i = 1; i < rows.size(); ++i) {
            // Ten columns are what make the indexes 1 to 9 used below valid.
            EXPECT_EQ(rows[i].size(), 10u);
            byName[fs::fileName(rows[i][0])] = rows[i];
        }
        return byName;
    };

    fill();
    auto r = kestrow({"check", dir / "src", "--report", dir / "check.csv"});
    // The damaged package alone makes check exit with 1, though A.vpk is in order.
    EXPECT_EQ(r.exitCode, 1);
    auto rows = rowsOf(dir / "check.csv");
    // ASSERT, because operator[] on the map would insert an empty row for a missing name, and
    // indexing that reads out of range.
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows["A.vpk"][1], "PCSE00001");
    EXPECT_EQ(rows["A.vpk"][2], "One, \"quoted\"");
    EXPECT_EQ(rows["A.vpk"][3], "游戏");
    EXPECT_EQ(rows["A.vpk"][6], "正常");
    // The "?" stands for a hash that could not be made here, so that an empty cell in the report
    // does not match it.
    EXPECT_EQ(rows["A.vpk"][9], manifest::hashFile(dir / "src/A.vpk").value_or("?"));
    EXPECT_EQ(rows["cut.vpk"][5], "13");
    EXPECT_EQ(rows["cut.vpk"][6], "有错误");
    EXPECT_NE(rows["cut.vpk"][8].find("文件不完整"), std::string::npos);

    r = kestrow({"convert", dir / "src", dir / "save", "--background", "--move-out", "--report",
                 dir / "convert.csv"});
    // Unlike check, the batch exits with 0 although one package failed; the report's row tells of
    // the failure.
    EXPECT_EQ(r.exitCode, 0) << r.err;
    rows = rowsOf(dir / "convert.csv");
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows["A.vpk"][6], "已转换");
    // The package now lies in a folder beside src, whose name begins with that of src, and its own
    // name is in capitals. The test hashes it there after the run.
    EXPECT_EQ(rows["A.vpk"][9], manifest::hashFile(dir / "src完成转换vpk文件夹/A.VPK").value_or("?"))
        << "hashed where the package now lies";
    EXPECT_EQ(rows["cut.vpk"][6], "未完成");
    EXPECT_EQ(rows["cut.vpk"][7], "解压");

    fill();
    r = kestrow({"classify", dir / "src", dir / "classes", "--report", dir / "classify.csv"});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    rows = rowsOf(dir / "classify.csv");
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows["A.vpk"][1], "PCSE00001");
    // Compares the beginning only, since the name of the class folder follows.
    EXPECT_EQ(rows["A.vpk"][6].rfind("已分类到 " + platform::displayPath(dir / "classes/"), 0), 0u)
        << rows["A.vpk"][6];
    // A damaged package is not classified, and that does not change the exit code of 0 either.
    EXPECT_EQ(rows["cut.vpk"][6], "留在原处");

    // The preview of the same batch, as rows of the report: what the batch
    // above then did.
    fill();
    r = kestrow({"convert", dir / "src", dir / "save", "--dry-run", "--report", dir / "dry.csv"});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    rows = rowsOf(dir / "dry.csv");
    ASSERT_EQ(rows.size(), 2u);
    // The save folder still holds A from the convert run above, so the preview plans a replacement
    // and not a new folder.
    EXPECT_EQ(rows["A.vpk"][6], "替换已有文件夹（正常）");
    // The preview moves nothing, so the hash is that of the package in its source folder.
    EXPECT_EQ(rows["A.vpk"][9], manifest::hashFile(dir / "src/A.vpk").value_or("?"));
    EXPECT_EQ(rows["cut.vpk"][6], "将失败");
    EXPECT_EQ(rows["cut.vpk"][7], "解压");

    // A report that cannot be written fails the command after its work.
    r = kestrow({"check", dir / "src/cut.vpk", "--report", dir / "no/such.csv"});
    // check already gives 1 for the damaged package, so the message on stderr is what tells the
    // unwritten report apart.
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_NE(r.err.find("报告未写入：无法写入"), std::string::npos) << r.err;
}

}  // namespace
}  // namespace kestrow::app
