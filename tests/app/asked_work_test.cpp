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
#include "fixtures/engines.h"
#include "fixtures/fake_platform.h"
#include "fixtures/run_program.h"
#include "fixtures/sfo_builder.h"
#include "fixtures/temp_dir.h"
#include "fixtures/vpk_builder.h"
#include "fixtures/zip_builder.h"
#include "fixtures/zip_forge.h"
#include "platform/files.h"
#include "platform/program_folder.h"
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

// The package's hash in a conversion's report comes from the reads of its
// conversion: it is the SHA-256 of the whole file (bytes before, between and
// after the entries too), and each of its bytes is hashed once. The 7-Zip
// engine reads the package in a process of its own: the hash is read
// beside it, once as well.
TEST(ReportHash, IsThePackagesWholeHashWithEachByteHashedOnce) {
    for (const test::Engine engine : test::kEngines) {
        if (!test::engineAvailable(engine)) continue;
        test::TempDir dir;
        const std::string app = test::makeProgramFolder(dir / "app");
        ASSERT_TRUE(test::installEngine(engine, app));
        dir.mkdir("save");
        const std::string vpk = dir / "src/A.vpk";
        const std::string bytes =
            test::forgeZip({{"sce_sys/param.sfo", test::appSfo("PCSE00001", "One"), true, false,
                             "junk before"},
                            {"eboot.bin", test::randomBytes((1 << 20) + 5, 3), false, false,
                             std::string(40000, 'g')},
                            {"data/text.txt", std::string(2 << 20, 't'), true, true, "g"}},
                           false, "before the directory")
                .bytes +
            "trailing";
        dir.write("src/A.vpk", bytes);
        const std::string expected = manifest::hashFile(vpk).value_or("unreadable");
        const std::string csv = dir / "report.csv";
        test::FakePlatform fake;
        std::ostringstream out, err;
        cli::Console console{app, fake.platform, out, err, false, nullptr};
        const std::uint64_t before = platform::Sha256::bytesHashed();
        EXPECT_EQ(convert::runConvertCommand(console,
                                             {vpk, dir / "save", "--background", "--report", csv}),
                  0)
            << out.str() << err.str();
        EXPECT_EQ(platform::Sha256::bytesHashed() - before, bytes.size())
            << test::engineName(engine);
        EXPECT_TRUE(fs::isFile(dir / "save/A/A/eboot.bin")) << test::engineName(engine);
        const std::string text = textfile::readBytes(csv).value_or("");
        EXPECT_NE(text.find(expected), std::string::npos) << test::engineName(engine) << "\n"
                                                          << text;
    }
}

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
    // The opens of the paths that end so.
    int endingIn(const std::string& tail) const {
        std::lock_guard lock(mutex());
        int n = 0;
        for (const auto& [path, count] : counts())
            if (path.size() >= tail.size() && path.ends_with(tail)) n += count;
        return n;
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

// The converted game's param.sfo is read once, though the copies beside the
// game, the install rules and the record all take what it says.
TEST(ParamSfoReadOnce, AConvertedGamesParamSfoIsReadOnce) {
    test::TempDir dir;
    const std::string app = test::makeProgramFolder(dir / "app");
    dir.mkdir("save");
    dir.mkdir("src");
    test::writeZip(dir / "src/A.vpk", {{"sce_sys/param.sfo", test::appSfo("PCSE00001", "One")},
                                       {"eboot.bin", std::string(4 << 10, 'e')}});
    test::FakePlatform fake;
    std::ostringstream out, err;
    cli::Console console{app, fake.platform, out, err, false, nullptr};
    int opens = 0;
    {
        CountedOpens counted;
        EXPECT_EQ(convert::runConvertCommand(console, {dir / "src/A.vpk", dir / "save",
                                                       "--background", "--ignore-space"}),
                  0)
            << out.str() << err.str();
        opens = counted.endingIn("/sce_sys/param.sfo");
    }
    EXPECT_EQ(opens, 1);
    // What the one read gave reached the copy beside the game and the record.
    EXPECT_EQ(textfile::readBytes(fs::findInFolder(dir / "save/A", "param.sfo")),
              test::appSfo("PCSE00001", "One"));
    const std::string record = textfile::readText(app + platform::kConversionRecord).value_or("");
    EXPECT_NE(record.find("PCSE00001 = One"), std::string::npos) << record;
}

}  // namespace
}  // namespace kestrow::app
