// Work a command does only when it is asked for: the SHA-256 of a package is
// computed for a --report alone, never for a run without one.
#include <gtest/gtest.h>

#include <functional>
#include <sstream>

#include "check/check_cli.h"
#include "classify/classify_cli.h"
#include "convert/convert_cli.h"
#include "fixtures/fake_platform.h"
#include "fixtures/run_program.h"
#include "fixtures/sfo_builder.h"
#include "fixtures/temp_dir.h"
#include "fixtures/vpk_builder.h"
#include "platform/sha256.h"
#include "services/fs.h"
#include "services/manifest.h"
#include "services/text_file.h"

namespace kestrow::app {
namespace {

using Command = int (*)(cli::Console&, const std::vector<std::string>&);

struct HashCase {
    const char* name;
    Command command;
    std::vector<std::string> args;  // "@NAME": NAME in the test's folder
};

class HashOnlyWhenAsked : public ::testing::TestWithParam<HashCase> {
protected:
    test::TempDir dir;
    std::string app = test::makeProgramFolder(dir / "app");

    // A fresh source folder with one package; its SHA-256.
    std::string fill() {
        fs::removeTree(dir / "src");
        dir.mkdir("src");
        dir.mkdir("save");
        // Large enough that hashing it cannot hide among other work.
        test::writeZip(dir / "src/A.vpk", {{"sce_sys/param.sfo", test::appSfo("PCSE00001", "One")},
                                           {"eboot.bin", std::string(256 << 10, 'e')}});
        return manifest::hashFile(dir / "src/A.vpk").value_or("unreadable");
    }

    // The command run in this process; the bytes hashed meanwhile.
    std::uint64_t hashedBy(std::vector<std::string> extra) {
        std::vector<std::string> args;
        for (const auto& a : GetParam().args) args.push_back(a[0] == '@' ? dir / a.substr(1) : a);
        args.insert(args.end(), extra.begin(), extra.end());
        test::FakePlatform fake;
        std::ostringstream out, err;
        cli::Console console{app, fake.platform, out, err, false, nullptr};
        const std::uint64_t before = platform::Sha256::bytesHashed();
        const int code = GetParam().command(console, args);
        EXPECT_LE(code, 1) << out.str() << err.str();
        return platform::Sha256::bytesHashed() - before;
    }
};

TEST_P(HashOnlyWhenAsked, APackageIsHashedForAReportAlone) {
    fill();
    EXPECT_EQ(hashedBy({}), 0u) << "hashed without --report";

    const std::string hash = fill();
    const std::uint64_t size = fs::fileSize(dir / "src/A.vpk").value_or(1);
    const std::string csv = dir / "report.csv";
    EXPECT_GE(hashedBy({"--report", csv}), size);
    const std::string text = textfile::readBytes(csv).value_or("");
    EXPECT_NE(text.find(hash), std::string::npos) << "the report holds the package's hash\n"
                                                  << text;
}

INSTANTIATE_TEST_SUITE_P(
    Commands, HashOnlyWhenAsked,
    ::testing::Values(
        HashCase{"convert", convert::runConvertCommand, {"@src", "@save", "--background"}},
        HashCase{"preview", convert::runConvertCommand, {"@src", "@save", "--dry-run"}},
        HashCase{"check", check::runCheckCommand, {"@src"}},
        HashCase{"classify", classify::runClassifyCommand, {"@src", "@classes"}}),
    [](const auto& p) { return std::string(p.param.name); });

}  // namespace
}  // namespace kestrow::app
