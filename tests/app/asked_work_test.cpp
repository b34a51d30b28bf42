// Work a command does only when it is asked for, and once: the SHA-256 of a
// package is computed for a --report alone, never for a run without one;
// a package is opened once for its conversion or check.
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <mutex>
#include <sstream>

#include "check/check_cli.h"
#include "classify/classify_cli.h"
#include "convert/convert_cli.h"
#include "fixtures/fake_platform.h"
#include "fixtures/run_program.h"
#include "fixtures/sfo_builder.h"
#include "fixtures/temp_dir.h"
#include "fixtures/vpk_builder.h"
#include "platform/files.h"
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

// The opens of each path while one is alive (the engines open on threads of
// their own).
class CountedOpens {
public:
    CountedOpens() {
        std::lock_guard lock(mutex());
        counts().clear();
        platform::files::watchOpens(&CountedOpens::opened);
    }
    ~CountedOpens() { platform::files::watchOpens(nullptr); }
    CountedOpens(const CountedOpens&) = delete;
    CountedOpens& operator=(const CountedOpens&) = delete;
    int of(const std::string& path) const {
        std::lock_guard lock(mutex());
        auto it = counts().find(path);
        return it == counts().end() ? 0 : it->second;
    }

private:
    static void opened(const std::string& path) {
        std::lock_guard lock(mutex());
        ++counts()[path];
    }
    static std::mutex& mutex() {
        static std::mutex m;
        return m;
    }
    static std::map<std::string, int>& counts() {
        static std::map<std::string, int> c;
        return c;
    }
};

struct OpenCase {
    const char* name;
    Command command;
    const char* package;            // in src/
    std::vector<std::string> args;  // "@NAME": NAME in the test's folder
    int opens;                      // of the package, in the whole command
};

class OpenedOnce : public ::testing::TestWithParam<OpenCase> {};

TEST_P(OpenedOnce, APackageIsOpenedOnceForItsWork) {
    test::TempDir dir;
    const std::string app = test::makeProgramFolder(dir / "app");
    dir.mkdir("save");
    dir.mkdir("src");
    // A game with DLC (packed again from the package's own data) and, in
    // the ZIP, inside a wrapping folder.
    const test::ArchiveEntries game{{"sce_sys/param.sfo", test::appSfo("PCSE00001", "One")},
                                    {"eboot.bin", std::string(64 << 10, 'e')},
                                    {"addcont/PCSE00001/ADD0/data.bin",
                                     std::string(32 << 10, 'd')}};
    test::writeZip(dir / "src/A.vpk", game);
    test::ArchiveEntries wrapped;
    for (const auto& [name, data] : game) wrapped.push_back({"Game/" + name, data});
    test::writeZip(dir / "src/B.zip", wrapped);

    std::vector<std::string> args;
    for (const auto& a : GetParam().args) args.push_back(a[0] == '@' ? dir / a.substr(1) : a);
    test::FakePlatform fake;
    std::ostringstream out, err;
    cli::Console console{app, fake.platform, out, err, false, nullptr};
    const std::string package = dir / ("src/" + std::string(GetParam().package));
    int opens = 0;
    {
        CountedOpens counted;
        EXPECT_EQ(GetParam().command(console, args), 0) << out.str() << err.str();
        opens = counted.of(package);
    }
    EXPECT_EQ(opens, GetParam().opens) << package;
}

INSTANTIATE_TEST_SUITE_P(
    Commands, OpenedOnce,
    ::testing::Values(
        OpenCase{"convert",
                 convert::runConvertCommand,
                 "A.vpk",
                 {"@src/A.vpk", "@save", "--background", "--zip-dlc", "--ignore-space"},
                 1},
        // The batch's space estimate reads every package's directory once
        // before the batch starts.
        OpenCase{"convertAfterTheSpaceEstimate",
                 convert::runConvertCommand,
                 "A.vpk",
                 {"@src/A.vpk", "@save", "--background", "--zip-dlc"},
                 2},
        OpenCase{"convertArchive",
                 convert::runConvertCommand,
                 "B.zip",
                 {"@src/B.zip", "@save", "--background", "--archives", "--ignore-space"},
                 1},
        OpenCase{"check", check::runCheckCommand, "A.vpk", {"@src/A.vpk"}, 1}),
    [](const auto& p) { return std::string(p.param.name); });

}  // namespace
}  // namespace kestrow::app
