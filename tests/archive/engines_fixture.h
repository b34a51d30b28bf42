#pragma once
// Both archive engines on the same archives: the in-process libarchive engine
// and the 7-Zip command-line engine (Debian's 7zz linked into a program
// folder's bin; those runs are skipped when it is not installed). The Engines
// fixture runs each test once per engine; the helpers check what an engine
// leaves behind.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "archive/engines.h"
#include "fixtures/engines.h"
#include "fixtures/fake_platform.h"
#include "fixtures/run_program.h"
#include "fixtures/temp_dir.h"
#include "fixtures/tree_listing.h"
#include "fixtures/zip_builder.h"
#include "platform/files.h"
#include "services/fs.h"
#include "services/tool_runner.h"

namespace kestrow::engines_test {

using archive::Outcome;
using archive::RunOptions;
using test::ZipCipher;
using test::ZipEntry;
using Files = std::vector<std::pair<std::string, std::string>>;

using test::has7zz;
using test::shell;

// Paths below a folder that an engine must never leave behind: our own
// temporary files and symbolic links.
inline std::vector<std::string> leftovers(const std::string& folder) {
    std::vector<std::string> bad;
    for (const auto& p : test::treePaths(folder)) {
        const auto st = platform::files::infoOf(folder + "/" + p, false);
        if (fs::fileName(p).rfind(".kestrow-", 0) == 0 || p.find(".tmp") != std::string::npos ||
            (st && st->link()))
            bad.push_back(p);
    }
    return bad;
}

// Work files and staging folders of either engine anywhere below a folder.
inline std::vector<std::string> workFiles(const std::string& folder) {
    std::vector<std::string> found;
    for (const auto& p : test::treePaths(folder))
        if (fs::fileName(p).rfind(".kestrow-", 0) == 0) found.push_back(p);
    return found;
}

// Files whose large contents are shown by size and hash, so that a failing
// comparison prints short lines and never the data.
inline Files digested(Files files) {
    for (auto& [path, bytes] : files)
        if (bytes.size() > 256) {
            std::uint64_t h = 1469598103934665603ull;
            for (unsigned char c : bytes) h = (h ^ c) * 1099511628211ull;
            bytes = "<" + std::to_string(bytes.size()) + " bytes, hash " + std::to_string(h) + ">";
        }
    return files;
}

inline Files withoutFolders(const Files& entries) {
    Files out;
    for (const auto& e : entries)
        if (!e.first.empty() && e.first.back() != '/') out.push_back(e);
    std::sort(out.begin(), out.end());
    return out;
}

using test::Engine;
using test::engineTestName;

// The engine a program folder without a 7-Zip program gets: libarchive.
class DefaultEngine : public ::testing::Test, protected test::FakePlatform {
protected:
    test::TempDir tmp;
    runner::ToolRunner runner{launcher, pump, windows};
    std::unique_ptr<archive::ArchiveTool> tool = archive::makeArchiveTool(tmp.path(), runner);
};

class Engines : public ::testing::TestWithParam<Engine>, protected test::FakePlatform {
protected:
    test::TempDir tmp;
    runner::ToolRunner runner{launcher, pump, windows};
    std::unique_ptr<archive::ArchiveTool> tool;
    std::string app;

    void SetUp() override {
        app = tmp.mkdir("app");
        tmp.mkdir("app/bin");
        if (!test::engineAvailable(GetParam()))
            GTEST_SKIP() << test::engineName(GetParam()) << " is not installed";
        ASSERT_TRUE(test::installEngine(GetParam(), app));
        tool = archive::makeArchiveTool(app, runner);
        ASSERT_STREQ(tool->name(), test::engineName(GetParam()));
    }
    void TearDown() override { launcher.terminateAll(); }

    bool sevenZip() const { return GetParam() == Engine::SevenZip; }
    std::string input(const std::string& name, const std::string& bytes) {
        return tmp.write("in/" + name, bytes);
    }
};

}  // namespace kestrow::engines_test
