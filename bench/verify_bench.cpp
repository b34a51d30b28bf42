// kestrow's verify of a copy against `sha256sum -c` of the same manifest,
// side by side in one run, and the manifest's writing against `sha256sum`.
//
//   verify_bench [work-folder] [--mib M] [--files N] [--runs R] [--keep]
//
// Makes a converted game's folder below work-folder (default /tmp): N files
// (default 400) of M MiB in all (default 1024), sized as a game's are (a
// few large archives, many small files), then writes its manifest and times,
// R times alternately with the page cache warm, `sha256sum -c --quiet` and
// manifest::verify over it, and prints the best times and their ratio. The
// folder is removed unless --keep.
//
// On the 2-core build machine (SHA instructions, load average near 5 from
// other builds), 400 files of 1 GiB: sha256sum -c 6.4 s, verify 1.1 s,
// 0.18x; the manifest of the same folder is written in 1.25 s.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "services/fs.h"
#include "services/manifest.h"
#include "services/text_file.h"
#include "support/bench_support.h"

using namespace kestrow;

int main(int argc, char** argv) {
    std::string work = "/tmp";
    std::size_t mib = 1024, files = 400;
    int runs = 3;
    bool keep = false;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--mib" && i + 1 < argc)
            mib = std::stoul(argv[++i]);
        else if (a == "--files" && i + 1 < argc)
            files = std::stoul(argv[++i]);
        else if (a == "--runs" && i + 1 < argc)
            runs = std::stoi(argv[++i]);
        else if (a == "--keep")
            keep = true;
        else
            work = a;
    }
    const std::string root = fs::makeTempDir(work + "/verify-bench-");
    if (root.empty()) {
        std::fprintf(stderr, "cannot make a folder in %s\n", work.c_str());
        return 1;
    }
    // A quarter of the files hold 90% of the bytes, as a game's archives do.
    bench::Rng rng{42};
    const std::uint64_t total = static_cast<std::uint64_t>(mib) << 20;
    const std::size_t large = std::max<std::size_t>(1, files / 4);
    std::string buf;
    for (std::size_t i = 0; i < files; ++i) {
        const std::uint64_t size = i < large ? total * 9 / 10 / large
                                             : total / 10 / std::max<std::size_t>(1, files - large);
        const std::string dir = root + "/GAME/GAME/data" + std::to_string(i % 16);
        fs::makeDirs(dir);
        std::ofstream out(fs::toPath(dir + "/f" + std::to_string(i) + ".bin"), std::ios::binary);
        for (std::uint64_t left = size; left > 0;) {
            buf.resize(static_cast<std::size_t>(std::min<std::uint64_t>(left, 1 << 20)));
            bench::fillRandom(buf, rng);
            out.write(buf.data(), static_cast<std::streamsize>(buf.size()));
            left -= buf.size();
        }
    }
    const std::string manifestPath = root + "/game.sha256";
    const double writeTime = bench::seconds([&] {
        if (!manifest::write(root, {root + "/GAME"}, manifestPath).ok) std::abort();
    });
    const auto entries = manifest::parse(textfile::readBytes(manifestPath).value_or("")).entries;

    std::vector<double> theirs, ours;
    for (int r = 0; r < runs; ++r) {
        theirs.push_back(bench::seconds([&] {
            if (!bench::run({"/usr/bin/sha256sum", "-c", "--quiet", manifestPath}, root))
                std::abort();
        }));
        ours.push_back(bench::seconds([&] {
            if (!manifest::verify(root, entries).sound()) std::abort();
        }));
    }
    const double t = *std::min_element(theirs.begin(), theirs.end());
    const double o = *std::min_element(ours.begin(), ours.end());
    std::printf("files %zu, %.1f MiB, manifest written in %.2fs\n", entries.size(),
                static_cast<double>(total) / (1 << 20), writeTime);
    std::printf("sha256sum -c   %.3fs\n", t);
    std::printf("kestrow verify %.3fs\n", o);
    std::printf("ratio          %.2fx\n", o / t);
    if (!keep) fs::removeTree(root);
    return 0;
}
