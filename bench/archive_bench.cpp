// Whole-job timings of the in-process archive engine against the 7-Zip
// command line, side by side in one run on the same generated data:
//   - extracting a ~1 GiB VPK of game-like data (libarchive engine vs 7zz x)
//   - adding a ~500 MiB folder to a ZIP (our ZIP writer vs 7zz a -tzip)
// Prints the times, the time ratios and the archive size ratio.
//
//   archive_bench [work-folder] [--runs N] [--scale F] [--keep] [--only extract|zip]
//
// The data goes into a fresh folder below work-folder (default /tmp) and is
// removed at the end unless --keep. --scale shrinks or grows the data sizes.
// A work folder that already holds game.vpk and addcont/ (one kept with
// --keep) is used as it is and left in place.
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "archive/libarchive_engine.h"
#include "fixtures/tree_listing.h"
#include "platform/console.h"
#include "services/fs.h"
#include "support/bench_support.h"

namespace {

using namespace kestrow;
using namespace kestrow::bench;

const char* k7zz = "/usr/bin/7zz";

// ---- data that looks like a game ------------------------------------------

struct Tree {
    int files = 0;
    std::uint64_t bytes = 0;
};

// About `target` bytes in a few hundred files of sizes from 4 KiB to 32 MiB,
// half of the bytes incompressible, half compressible.
Tree makeTree(const std::string& root, std::uint64_t target, std::uint64_t seed) {
    Rng rng{seed};
    Tree t;
    std::uint64_t randomBytes = 0, packableBytes = 0;
    const char* folders[] = {"sce_sys", "data",   "data/stage", "data/model", "sound",
                             "movie",   "script", "font",       "data/ui"};
    std::string buf;
    fs::makeDirs(root + "/sce_sys");
    {
        std::ofstream sfo(root + "/sce_sys/param.sfo", std::ios::binary);
        sfo << std::string("\0PSF\1\1\0\0", 8) << std::string(1000, 'p');
        t.files++;
    }
    while (t.bytes < target) {
        double logSize =
            std::log(4096.0) + rng.unit() * (std::log(32.0 * 1024 * 1024) - std::log(4096.0));
        auto size = static_cast<std::uint64_t>(std::exp(logSize));
        size = std::min(size, target - t.bytes + 4096);
        bool random = randomBytes <= packableBytes;
        std::string folder = folders[rng.next() % 9];
        std::string path = root + "/" + folder + "/file" + std::to_string(t.files) +
                           (random ? ".at9" : (t.files % 2 ? ".xml" : ".mdl"));
        fs::makeDirs(root + "/" + folder);
        buf.resize(size);
        if (random)
            fillRandom(buf, rng);
        else if (t.files % 2)
            fillText(buf, rng);
        else
            fillStructured(buf, rng);
        std::ofstream(path, std::ios::binary).write(buf.data(), static_cast<std::streamsize>(size));
        (random ? randomBytes : packableBytes) += size;
        t.bytes += size;
        t.files++;
    }
    return t;
}

// ---- running and timing ----------------------------------------------------

// Removes a tree and lets the page cache write back, so that the next timed
// run does not pay for the previous one's writes.
void clear(const std::string& path) {
    fs::removeTree(path);
    fs::removeFile(path);
    ::sync();
}

Tree measure(const std::string& root) {
    Tree t;
    for (const auto& e : test::walkTree(root))
        if (e.kind == test::TreeEntry::File) {
            t.files++;
            t.bytes += e.size;
        }
    return t;
}

void warm(const std::string& path) {
    std::vector<char> buf(1 << 20);
    std::error_code ec;
    auto readAll = [&](const std::string& p) {
        std::ifstream in(p, std::ios::binary);
        while (in.read(buf.data(), static_cast<std::streamsize>(buf.size())) || in.gcount() > 0) {
        }
    };
    if (fs::isFile(path)) return readAll(path);
    for (auto it = std::filesystem::recursive_directory_iterator(path, ec);
         !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec))
        if (it->is_regular_file()) readAll(it->path().string());
}

double mib(std::uint64_t b) { return static_cast<double>(b) / (1 << 20); }

}  // namespace

int main(int argc, char** argv) {
    std::string work = "/tmp";
    int runs = 2;
    double scale = 1.0;
    bool keep = false;
    std::string only;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        if (a == "--runs" && i + 1 < argc)
            runs = std::max(1, std::atoi(argv[++i]));
        else if (a == "--scale" && i + 1 < argc)
            scale = std::atof(argv[++i]);
        else if (a == "--keep")
            keep = true;
        else if (a == "--only" && i + 1 < argc)
            only = argv[++i];
        else if (!a.empty() && a[0] != '-')
            work = a;
        else {
            std::fprintf(stderr,
                         "usage: archive_bench [work-folder] [--runs N] [--scale F] [--keep] "
                         "[--only extract|zip]\n");
            return 2;
        }
    }
    if (!(scale > 0 && scale <= 64)) {
        std::fprintf(stderr, "archive_bench: --scale must lie above 0 and at most 64\n");
        return 2;
    }
    if (!fs::isFile(k7zz)) {
        std::fprintf(stderr, "archive_bench: %s is needed as the reference\n", k7zz);
        return 2;
    }
    fs::makeDirs(work);
    std::string base = work;
    bool reuse = fs::isFile(work + "/game.vpk") && fs::isDir(work + "/addcont");
    if (!reuse) {
        base = work + "/kestrow-archive-bench-XXXXXX";
        if (!mkdtemp(base.data())) {
            std::perror("mkdtemp");
            return 2;
        }
    }
    std::printf("data in %s, %u cores, best of %d runs\n", base.c_str(),
                std::thread::hardware_concurrency(), runs);

    std::string vpk = base + "/game.vpk";
    if (!reuse) {
        const auto gib = static_cast<std::uint64_t>(scale * (1ull << 30));
        makeTree(base + "/game", gib, 1);
        run({k7zz, "a", "-tzip", vpk, "."}, base + "/game");
        makeTree(base + "/addcont", gib / 2, 2);
        fs::removeTree(base + "/game");
        ::sync();
    }
    Tree game, dlc = measure(base + "/addcont");
    {
        std::string probe = base + "/probe";
        run({k7zz, "x", vpk, "-y", "-o" + probe});
        game = measure(probe);
        clear(probe);
    }
    // The data of the parts that run.
    if (only != "zip")
        std::printf("VPK: %d files, %.0f MiB, packed %.0f MiB\n", game.files, mib(game.bytes),
                    mib(fs::fileSize(vpk).value_or(0)));
    if (only != "extract") std::printf("folder: %d files, %.0f MiB\n", dlc.files, mib(dlc.bytes));

    platform::SleepingPump pump;  // a window-less program's live wait
    archive::LibarchiveTool engine(pump);
    double best7x = 1e9, bestLx = 1e9, best7a = 1e9, bestLa = 1e9;
    std::uint64_t size7 = 0, sizeL = 0;
    bool ok = true;

    if (only != "zip") warm(vpk);
    for (int r = 0; r < runs && only != "zip"; ++r) {
        std::string out7 = base + "/x7", outL = base + "/xl";
        double t7x = seconds([&] { run({k7zz, "x", vpk, "-y", "-o" + out7}); });
        Tree t7 = measure(out7);
        clear(out7);
        double tLx = seconds([&] { engine.extractAll(vpk, outL, {}); });
        Tree tl = measure(outL);
        clear(outL);
        std::printf("  extract run %d: 7zz %.2fs, ours %.2fs\n", r + 1, t7x, tLx);
        best7x = std::min(best7x, t7x);
        bestLx = std::min(bestLx, tLx);
        if (t7.files != tl.files || t7.bytes != tl.bytes || tl.files != game.files) {
            std::printf("extraction results differ: 7zz %d files %" PRIu64
                        " bytes, ours %d files %" PRIu64 " bytes\n",
                        t7.files, t7.bytes, tl.files, tl.bytes);
            ok = false;
        }
    }

    if (only != "extract") warm(base + "/addcont");
    for (int r = 0; r < runs && only != "extract"; ++r) {
        std::string zip7 = base + "/a7.zip", zipL = base + "/al.zip";
        double t7a = seconds([&] { run({k7zz, "a", "-tzip", zip7, base + "/addcont"}); });
        size7 = fs::fileSize(zip7).value_or(0);
        clear(zip7);
        double tLa = seconds([&] { engine.addToZip(zipL, {base + "/addcont"}, {}); });
        sizeL = fs::fileSize(zipL).value_or(0);
        std::printf("  zip run %d: 7zz %.2fs, ours %.2fs\n", r + 1, t7a, tLa);
        best7a = std::min(best7a, t7a);
        bestLa = std::min(bestLa, tLa);
        if (r == 0 && !run({k7zz, "t", zipL})) {
            std::printf("7zz t fails on our ZIP\n");
            ok = false;
        }
        clear(zipL);
    }

    std::fflush(stdout);
    std::printf("\n%-34s %10s %10s %8s %6s\n", "job", "7zz", "ours", "ratio", "goal");
    // Only what was measured is printed.
    if (only != "zip")
        std::printf("%-34s %9.2fs %9.2fs %8.3f %6s\n", "extract VPK (7zz x)", best7x, bestLx,
                    bestLx / best7x, "<=0.45");
    if (only != "extract") {
        std::printf("%-34s %9.2fs %9.2fs %8.3f %6s\n", "add folder to ZIP (7zz a -tzip)", best7a,
                    bestLa, bestLa / best7a, "<=0.5");
        std::printf("%-34s %8.1fM %8.1fM %8.4f %6s\n", "ZIP size", mib(size7), mib(sizeL),
                    size7 ? static_cast<double>(sizeL) / static_cast<double>(size7) : 0.0,
                    "<=1.02");
    }

    if (!keep && !reuse) fs::removeTree(base);
    return ok ? 0 : 1;
}
