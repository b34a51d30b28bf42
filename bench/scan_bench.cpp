// The NID scan of a tree of modules against `cat` of the same module files to
// /dev/null, both from the page cache, side by side in one run. The scan must
// test modules at least at the speed of reading them (goal: within 2x of cat).
// Measured twice: the bare walk (fils1236 with a reporter that keeps nothing)
// and the scanner window's logic (list, hits, tidying after every file).
//
//   scan_bench [work-folder] [--runs N] [--mib M] [--keep]
//
// The tree goes into a fresh folder below work-folder (default /tmp) and is
// removed at the end unless --keep.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "platform/console_platform.h"
#include "scan/scanner.h"
#include "services/fs.h"
#include "services/nid_scan.h"
#include "services/text_file.h"
#include "support/bench_support.h"

namespace {

using namespace kestrow;
using namespace kestrow::bench;
using Clock = std::chrono::steady_clock;

constexpr int kFolders = 32;
constexpr int kModulesPerFolder = 8;

class CountingReporter : public nid::ScanReporter {
public:
    int hits = 0;
    void hit(const std::string&, const std::string&) override { ++hits; }
};

class MemoryView : public scan::ScannerView {
public:
    scan::MemoryEntryList entries;
    scan::EntryList& list() override { return entries; }
    bool autoDelete() override { return false; }
    void setFolder(const std::string&) override {}
    void setStatus(const std::string&) override {}
    void setCurrentFile(const std::string&) override {}
    void setScannedCount(const std::string&) override {}
};

// Game-like module bytes without NIDs, and one module in every eight with a hit.
std::vector<std::string> makeTree(const std::string& root, std::uint64_t moduleBytes) {
    std::vector<std::string> modules;
    std::string data(moduleBytes, '\0');
    std::uint64_t x = 0x2545F4914F6CDD1Dull;
    for (std::size_t i = 0; i + 8 <= data.size(); i += 8) {
        x ^= x << 13, x ^= x >> 7, x ^= x << 17;
        std::memcpy(&data[i], &x, 8);
    }
    // Keep the filler free of the patterns (they would be rare anyway).
    for (const auto& p : nid::kNidPatterns) {
        auto bytes = nid::patternBytes(p.text);
        std::string pat(bytes.begin(), bytes.end());
        for (auto pos = data.find(pat); pos != std::string::npos; pos = data.find(pat, pos + 1))
            data[pos] ^= 0x01;
    }
    std::string folder = root;
    for (int f = 0; f < kFolders; ++f) {
        folder += "/d" + std::to_string(f % 4);  // nested, several levels deep
        if (f % 4 == 3) folder = root + "/g" + std::to_string(f);
        fs::makeDirs(folder);
        for (int m = 0; m < kModulesPerFolder; ++m) {
            std::string name = m == 0 ? "eboot.bin" : "module" + std::to_string(m) + ".suprx";
            std::string path = folder + "/" + name;
            std::string bytes = data;
            if (m == 3) bytes.replace(4096, 4, "\xD4\xAC\xC5\x35", 4);
            textfile::writeBytes(path, bytes);
            modules.push_back(path);
        }
        textfile::writeBytes(folder + "/texture.gxt", data.substr(0, 4096));
    }
    return modules;
}

double runCat(const std::vector<std::string>& files) {
    std::vector<std::string> argv{"/bin/cat"};
    argv.insert(argv.end(), files.begin(), files.end());
    return seconds([&] { runQuiet(argv); }) * 1000;
}

}  // namespace

int main(int argc, char** argv) {
    std::string base = "/tmp";
    int runs = 7;
    std::uint64_t mib = 1;
    bool keep = false;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        if (a == "--runs" && i + 1 < argc)
            runs = std::max(1, std::atoi(argv[++i]));
        else if (a == "--mib" && i + 1 < argc)
            mib = std::max(1, std::atoi(argv[++i]));
        else if (a == "--keep")
            keep = true;
        else
            base = a;
    }
    const std::string root = base + "/kestrow_scan_bench_" + std::to_string(::getpid());
    std::vector<std::string> modules = makeTree(root, mib << 20);
    runCat(modules);  // into the page cache

    std::vector<double> cat, walk, window;
    int hits = 0, listed = 0;
    for (int r = 0; r < runs; ++r) {
        cat.push_back(runCat(modules));

        CountingReporter reporter;
        auto start = Clock::now();
        nid::fils1236(root, 0, reporter);
        walk.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
        hits = reporter.hits;

        std::ostringstream messages;
        std::istringstream noAnswers;
        platform::ConsolePlatform services(messages, noAnswers, false);
        platform::Platform& p = services.platform();
        MemoryView view;
        scan::Scanner scanner(p, view);
        start = Clock::now();
        scanner.scan(root);
        window.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
        listed = view.entries.count();
    }

    const double total = static_cast<double>(modules.size() * (mib << 20)) / (1 << 20);
    std::printf("NID scan of %zu modules, %.0f MiB (page cache), median of %d runs\n",
                modules.size(), total, runs);
    std::printf("  cat to /dev/null     %8.1f ms  (%.0f MiB/s)\n", median(cat),
                total / median(cat) * 1000);
    std::printf("  fils1236 walk        %8.1f ms  (%.0f MiB/s)  %.2fx cat  [%d hits]\n",
                median(walk), total / median(walk) * 1000, median(walk) / median(cat), hits);
    std::printf("  scanner window logic %8.1f ms  (%.0f MiB/s)  %.2fx cat  [%d listed]\n",
                median(window), total / median(window) * 1000, median(window) / median(cat),
                listed);
    std::printf("  goal: within 2x of cat\n");

    if (!keep) fs::removeTree(root);
    return 0;
}
