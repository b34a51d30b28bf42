// Inputs the fuzzers found faults with (fuzz/regressions), kept as tests of
// the behaviour that mends them.
#include <gtest/gtest.h>

#include "archive/libarchive_engine.h"
#include "archive/volumes.h"
#include "check/package_check.h"
#include "fixtures/fake_platform.h"
#include "fixtures/temp_dir.h"
#include "fixtures/zip_forge.h"
#include "services/fs.h"

namespace kestrow::archive {
namespace {

// A NUL inside an entry's name would end it where the system reads it:
// "..\0x" is "..". Such an entry fails the package, and the check names it.
TEST(FuzzFindings, ANulInAnEntryNameNeverLeavesTheOutputFolder) {
    test::TempDir dir;
    const std::string name = std::string("..\0x/..\0x/escaped.txt", 21);
    const std::string zip =
        dir.write("in/nul-name.zip", test::forgeZip({{name, "out"}, {"ok.txt", "ok"}}).bytes);
    test::FakePlatform fake;
    LibarchiveTool tool(fake.pump);
    const std::string out = dir.mkdir("a/b/out");
    EXPECT_EQ(tool.extractAll(zip, out, {}), Outcome::Failed);
    EXPECT_NE(tool.lastError().find("含有空字符"), std::string::npos) << tool.lastError();
    EXPECT_TRUE(fs::listNames(out).empty());
    EXPECT_FALSE(fs::exists(dir / "a/escaped.txt"));
    EXPECT_FALSE(fs::exists(dir / "escaped.txt"));
    const check::Verdict v = check::checkPackage(zip);
    bool named = false;
    for (const auto& p : v.problems) named = named || p.rfind("不安全的条目名", 0) == 0;
    EXPECT_TRUE(named);
}

// Volume numbers are found in the name as it is: characters whose upper
// case has another length do not move them.
TEST(FuzzFindings, VolumeNamesKeepTheirCharacters) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"/d/ɐɐɐɐɐɐ.part2.rar", "/d/ɐɐɐɐɐɐ.part1.rar"},
        {"/d/ɐ.part2.rar", "/d/ɐ.part1.rar"},
        {"/d/ı.part2.rar", "/d/ı.part1.rar"},
        {"/d/ſ.part2.rar", "/d/ſ.part1.rar"},
        {"/a.R00", "/a.RAR"},
        {"/a.part3.rar", "/a.part1.rar"},
    };
    for (const auto& [later, first] : cases) EXPECT_EQ(firstVolumeOf(later), first) << later;
}

}  // namespace
}  // namespace kestrow::archive
