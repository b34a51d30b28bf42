// kestrow convert --manifest, then kestrow verify on the copy: what a user
// runs after copying games to a memory card.
#include <gtest/gtest.h>

#include "fixtures/run_program.h"
#include "fixtures/sfo_builder.h"
#include "fixtures/temp_dir.h"
#include "fixtures/vpk_builder.h"
#include "services/fs.h"

namespace kestrow::app {
namespace {

// Converts two packages with a manifest, verifies the untouched copy, then damages one file and
// verifies again. The later steps depend on the files and the manifest that the first one wrote.
TEST(VerifyCommand, TheManifestOfABatchVerifiesItsCopy) {
    test::TempDir dir;
    const std::string app = test::makeProgramFolder(dir / "app");
    dir.mkdir("save");
    dir.mkdir("src");
    test::writeZip(dir / "src/A.vpk", {{"sce_sys/param.sfo", test::appSfo("PCSE00001", "One")},
                                       {"eboot.bin", "SCE-A"}});
    test::writeZip(dir / "src/B.vpk", {{"sce_sys/param.sfo", test::appSfo("PCSE00002", "Two")},
                                       {"eboot.bin", "SCE-B"}});
    // args is taken by value, so the program and its folder option can be inserted in front
    // without touching the caller's list.
    auto kestrow = [&](std::vector<std::string> args) {
        args.insert(args.begin(), {test::kestrowExe(), "--program-folder", app});
        return test::runProgram(args);
    };
    const std::string manifest = dir / "games.sha256";
    auto r = kestrow({"convert", dir / "src", dir / "save", "--title-id-names", "--background",
                      "--manifest", manifest});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_NE(r.err.find("清单已写入 " + manifest + "（6 个文件）"), std::string::npos) << r.err;

    r = kestrow({"verify", dir / "save", manifest});
    EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
    EXPECT_EQ(r.out, "6 个文件校验一致\n");

    // The new content has the same length as the old and differs in the case of one letter, so
    // comparing sizes would miss it. Of the six files five still match, and the bad one is named
    // by its path relative to the checked folder.
    dir.write("save/PCSE00002/PCSE00002/eboot.bin", "SCE-b");
    r = kestrow({"verify", dir / "save", manifest});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.out, "PCSE00002/PCSE00002/eboot.bin: 不一致\n5 个文件校验一致，不一致 1 个\n");

    // A missing argument is a usage error with exit code 2. A manifest that can't be read or
    // parsed exits with 1 and says why on stderr, with the line number for a malformed line.
    EXPECT_EQ(kestrow({"verify", dir / "save"}).exitCode, 2);
    r = kestrow({"verify", dir / "save", dir / "none.sha256"});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_NE(r.err.find("无法读取清单"), std::string::npos) << r.err;
    dir.write("bad.sha256", "not a manifest\n");
    r = kestrow({"verify", dir / "save", dir / "bad.sha256"});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_NE(r.err.find("第 1 行格式不对"), std::string::npos) << r.err;
}

}  // namespace
}  // namespace kestrow::app
