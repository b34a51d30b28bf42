// The health check against `7zz t` on the same packages, side by side in one
// run (both read every entry and verify every CRC-32), and the cost of the
// space check's size estimate per package.
//
//   check_bench [work-folder] [--packages N] [--mib M] [--runs R] [--keep]
//
// Makes N VPKs of about M MiB of game-like data each (half incompressible,
// half text and tables; packed by 7zz a -tzip as a packer would) in a fresh
// folder below work-folder (default /tmp), then times, R times alternately,
// `7zz t` over every package and the check over every package, and prints
// the best times and their ratio. The folder is removed unless --keep.
//
// On the 2-core build machine, 4 VPKs of 128 MiB each: 0.35x to 0.41x of
// `7zz t` with the load average near 1.3, 0.58x to 0.68x when other builds
// held the load at 2 to 5 (the check then gets one core). In CPU time the
// check costs about 0.67x of 7zz's, 85% of it in zlib (inflate and CRC-32).
// The space estimate reads a directory in 0.02 to 0.05 ms per package.
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "check/check_run.h"
#include "convert/space_check.h"
#include "fixtures/sfo_builder.h"
#include "platform/event_pump.h"
#include "services/fs.h"
#include "support/bench_support.h"

namespace {

using namespace kestrow;
using namespace kestrow::bench;

const char* k7zz = "/usr/bin/7zz";

// A game folder of about `bytes` bytes in files of 64 KiB to 16 MiB, packed
// into vpk.
bool makePackage(const std::string& work, const std::string& vpk, std::uint64_t bytes,
                 std::uint64_t seed) {
    const std::string root = work + "/game";
    fs::removeTree(root);
    fs::makeDirs(root + "/sce_sys");
    fs::makeDirs(root + "/data");
    std::ofstream(root + "/sce_sys/param.sfo", std::ios::binary)
        << test::appSfo("PCSE" + std::to_string(10000 + seed % 90000), "Bench Game");
    std::ofstream(root + "/eboot.bin", std::ios::binary) << std::string(256 << 10, 'E');
    Rng rng{seed};
    std::string buf;
    std::uint64_t made = 0;
    for (int i = 0; made < bytes; ++i) {
        std::size_t size = (64u << 10) << (rng.next() % 9);
        size = static_cast<std::size_t>(std::min<std::uint64_t>(size, bytes - made + 4096));
        buf.resize(size);
        if (i % 2)
            fillText(buf, rng);
        else
            fillRandom(buf, rng);
        std::ofstream(root + "/data/f" + std::to_string(i) + (i % 2 ? ".xml" : ".at9"),
                      std::ios::binary)
            .write(buf.data(), static_cast<std::streamsize>(size));
        made += size;
    }
    const bool ok = run({k7zz, "a", "-tzip", "-mx=5", vpk, "."}, root);
    fs::removeTree(root);
    return ok;
}

// The command line's live wait: a sleep.
class SleepingPump : public platform::EventPump {
public:
    void wait(int ms) override { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }
    void processEvents() override {}
};

class CountingView : public check::CheckView {
public:
    int sound = 0;
    void addVerdict(const check::Verdict& v) override { sound += v.sound(); }
};

}  // namespace

int main(int argc, char** argv) {
    std::string base = "/tmp";
    int packages = 4, mib = 128, runs = 3;
    bool keep = false;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        if (a == "--packages" && i + 1 < argc)
            packages = std::atoi(argv[++i]);
        else if (a == "--mib" && i + 1 < argc)
            mib = std::atoi(argv[++i]);
        else if (a == "--runs" && i + 1 < argc)
            runs = std::atoi(argv[++i]);
        else if (a == "--keep")
            keep = true;
        else
            base = a;
    }
    if (!fs::isFile(k7zz)) {
        std::fprintf(stderr, "check_bench: %s is needed\n", k7zz);
        return 1;
    }
    const std::string work = fs::makeTempDir(base + "/check-bench-");
    std::vector<std::string> vpks;
    std::uint64_t packed = 0;
    for (int i = 0; i < packages; ++i) {
        const std::string vpk = work + "/GAME" + std::to_string(i) + ".vpk";
        if (!makePackage(work, vpk, static_cast<std::uint64_t>(mib) << 20, 1000 + i)) {
            std::fprintf(stderr, "check_bench: cannot make %s\n", vpk.c_str());
            return 1;
        }
        packed += fs::fileSize(vpk).value_or(0);
        vpks.push_back(vpk);
    }
    std::printf("%d packages, %d MiB of content each, %.0f MiB packed\n", packages, mib,
                static_cast<double>(packed) / (1 << 20));
    // Both read from the page cache: one untimed pass of each first, which
    // also tells how much the check decompresses and verifies.
    std::atomic<std::uint64_t> read{0};
    for (const auto& v : vpks) {
        run({k7zz, "t", v});
        check::checkPackage(v, nullptr, 0, &read);
    }

    double best7z = 1e9, bestCheck = 1e9, cpu7z = 0, cpuCheck = 0;
    int sound = 0;
    for (int r = 0; r < runs; ++r) {
        const double children = cpuSeconds(RUSAGE_CHILDREN), self = cpuSeconds(RUSAGE_SELF);
        double t7 = seconds([&] {
            for (const auto& v : vpks)
                if (!run({k7zz, "t", v})) std::fprintf(stderr, "7zz t failed on %s\n", v.c_str());
        });
        sound = 0;
        double tc = seconds([&] {
            // As kestrow check runs it.
            SleepingPump pump;
            CountingView view;
            check::CheckRun(pump).run(vpks, view);
            sound = view.sound;
        });
        cpu7z += cpuSeconds(RUSAGE_CHILDREN) - children;
        cpuCheck += cpuSeconds(RUSAGE_SELF) - self;
        std::printf("run %d: 7zz t %.3f s, check %.3f s\n", r + 1, t7, tc);
        best7z = std::min(best7z, t7);
        bestCheck = std::min(bestCheck, tc);
    }
    std::printf(
        "check / 7zz t: %.3f s / %.3f s = %.2fx (%d of %d packages sound, %.0f MiB "
        "decompressed and checked per run)\n",
        bestCheck, best7z, bestCheck / best7z, sound, packages,
        static_cast<double>(read.load()) / (1 << 20));

    // The command as a user runs it, start-up included, against 7zz t over
    // the same packages, alternately.
    const std::string kestrow = std::string(KESTROW_BUILD_DIR) + "/kestrow";
    if (fs::isFile(kestrow)) {
        double bestCmd = 1e9, best7 = 1e9;
        for (int r = 0; r < runs; ++r) {
            best7 = std::min(best7, seconds([&] {
                                 for (const auto& v : vpks) run({k7zz, "t", v});
                             }));
            bestCmd = std::min(bestCmd, seconds([&] {
                                   if (!run({kestrow, "check", work}))
                                       std::fprintf(stderr, "kestrow check found problems\n");
                               }));
        }
        std::printf(
            "kestrow check (start-up included) / 7zz t: %.3f s / %.3f s = %.2fx (goal <=0.5)\n",
            bestCmd, best7, bestCmd / best7);
    }

    // CPU time does not depend on what else the machine runs: it tells the
    // cost of reading and checking apart from the use of both cores.
    std::printf("CPU time, all runs: check %.3f s, 7zz t %.3f s = %.2fx\n", cpuCheck, cpu7z,
                cpuCheck / cpu7z);

    // The space check's estimate: one directory read per package.
    const int rounds = 50;
    std::uint64_t content = 0;
    double te = seconds([&] {
        for (int i = 0; i < rounds; ++i)
            for (const auto& v : vpks) content += convert::unpackedSize(v);
    });
    std::printf("space estimate: %.3f ms per package (%.0f MiB of content each)\n",
                te * 1000 / (rounds * packages),
                static_cast<double>(content) / (rounds * packages) / (1 << 20));
    if (!keep) fs::removeTree(work);
    return 0;
}
