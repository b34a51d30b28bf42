// The commands as users run them, whole processes side by side in one run:
// `kestrow convert`, `check`, `classify` and `verify` against `7zz x`,
// `7zz t`, `7zz e` and `sha256sum -c` on the same data; `convert --report`
// against `convert`; the conversion of a package of many small files
// against `7zz x` and, for the system's share of the time, `cp -r` of the
// same tree; `classify` of the VPK into a classification folder that holds
// 3000 games already; and `classify` of a folder of many VPKs (a collection
// sorted at once) against a shell loop of `7zz e` over the same files.
//
//   commands_bench [--data DIR] [--mib M] [--files N] [--vpks V] [--pairs P]
//                  [--kestrow PROGRAM] [--only WORD[,WORD...]]
//
// Makes (once, kept in DIR, default /tmp/kestrow-commands-bench) a VPK of
// about M MiB (default 1024) of game-like data (packed media, scripts and
// tables, model data; packed by 7zz a -tzip -mx=5 as a packer would), a
// VPK of N small files (default 100000) and a folder of V VPKs of about
// 1 MiB (default 200), each a game of its own TITLE_ID. --only runs the
// comparisons named (convert, report, check, classify, verify, small,
// memory) and makes only the packages they use. Each comparison runs P pairs
// (default 5), alternating which side goes first, from a warm page cache;
// it prints the medians of wall time, CPU time and peak memory of both
// sides, the median of the pairs' ratios, and each ratio beside its goal.
// The machine is shared: the load average is printed with the figures.
// PROGRAM (default: the build's kestrow) lets a copy of an earlier build be
// measured while the build goes on.
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "fixtures/run_program.h"
#include "fixtures/sfo_builder.h"
#include "services/fs.h"
#include "services/manifest.h"
#include "support/bench_support.h"

namespace {

using namespace kestrow;
using namespace kestrow::bench;

const char* k7zz = "/usr/bin/7zz";
const char* kSha256sum = "/usr/bin/sha256sum";
const char* kCp = "/bin/cp";

void writeFile(const std::string& path, const std::string& bytes) {
    fs::makeDirs(fs::parentOf(path));
    std::ofstream(path, std::ios::binary)
        .write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// A game of about bytes bytes: its system files, an eboot.bin, modules and
// data files of 64 KiB to 16 MiB, a third each packed media, text and
// model data.
void makeGame(const std::string& root, std::uint64_t bytes) {
    writeFile(root + "/sce_sys/param.sfo", test::appSfo("PCSE00001", "Bench Game"));
    Rng rng{0x5EED};
    std::string buf(256 << 10, '\0');
    fillRandom(buf, rng);
    writeFile(root + "/sce_sys/icon0.png", buf.substr(0, 16 << 10));
    writeFile(root + "/sce_sys/pic0.png", buf);
    buf.resize(4 << 20);
    fillStructured(buf, rng);
    writeFile(root + "/eboot.bin", buf);
    std::uint64_t made = buf.size();
    for (int i = 0; made < bytes; ++i) {
        std::size_t size = (64u << 10) << (rng.next() % 9);
        size = static_cast<std::size_t>(std::min<std::uint64_t>(size, bytes - made + 4096));
        buf.resize(size);
        const char* ext = ".at9";
        switch (i % 3) {
            case 0: fillRandom(buf, rng); break;
            case 1:
                fillText(buf, rng);
                ext = ".xml";
                break;
            default:
                fillStructured(buf, rng);
                ext = ".mdl";
                break;
        }
        writeFile(root + "/data/" + std::to_string(i / 64) + "/f" + std::to_string(i) + ext, buf);
        made += size;
    }
}

// A game of count small files (100 bytes to 4 KiB, text and model data) in
// folders of 100.
void makeSmallFiles(const std::string& root, int count) {
    writeFile(root + "/sce_sys/param.sfo", test::appSfo("PCSE00002", "Small Files"));
    writeFile(root + "/eboot.bin", std::string(64 << 10, 'E'));
    Rng rng{0xF11E5};
    std::string buf;
    for (int i = 0; i < count; ++i) {
        buf.resize(100 + rng.next() % 4000);
        if (i % 2)
            fillText(buf, rng);
        else
            fillStructured(buf, rng);
        writeFile(root + "/data/d" + std::to_string(i / 100) + "/f" + std::to_string(i) + ".dat",
                  buf);
    }
}

// The package vpk, made from a game laid out by make unless it is there.
bool ensurePackage(const std::string& data, const std::string& vpk,
                   const std::function<void(const std::string&)>& make) {
    if (fs::isFile(vpk)) return true;
    const std::string root = data + "/making";
    fs::removeTree(root);
    std::printf("making %s ...\n", vpk.c_str());
    std::fflush(stdout);
    // In a child of its own: a process started later takes this one's peak
    // memory as its own starting point, so this one stays small.
    const pid_t pid = fork();
    if (pid < 0) return false;
    if (pid == 0) {
        make(root);
        _exit(0);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    const bool ok = WIFEXITED(status) && WEXITSTATUS(status) == 0 &&
                    run({k7zz, "a", "-tzip", "-mx=5", vpk + ".part", "."}, root) &&
                    fs::rename(vpk + ".part", vpk);
    fs::removeTree(root);
    return ok;
}

// count VPKs of about 1 MiB in folder, GAME0000.vpk ..., each a game of its
// own TITLE_ID (PCSB00000 ...), unless the folder holds them all.
bool ensureCollection(const std::string& data, const std::string& folder, int count) {
    if (static_cast<int>(fs::listFiles(folder).size()) == count) return true;
    fs::removeTree(folder);
    fs::makeDirs(folder);
    const std::string root = data + "/making";
    fs::removeTree(root);
    std::printf("making %d VPKs in %s ...\n", count, folder.c_str());
    std::fflush(stdout);
    Rng rng{0xC011EC7};
    std::string buf(256 << 10, '\0');
    fillStructured(buf, rng);
    writeFile(root + "/eboot.bin", buf);
    buf.resize(16 << 10);
    fillRandom(buf, rng);
    writeFile(root + "/sce_sys/icon0.png", buf);
    for (int i = 0; i < 12; ++i) {
        buf.resize(64 << 10);
        if (i % 2)
            fillText(buf, rng);
        else
            fillRandom(buf, rng);
        writeFile(root + "/data/f" + std::to_string(i) + (i % 2 ? ".xml" : ".at9"), buf);
    }
    bool ok = true;
    for (int i = 0; i < count && ok; ++i) {
        char id[16], name[32];
        std::snprintf(id, sizeof id, "PCSB%05d", i);
        std::snprintf(name, sizeof name, "/GAME%04d.vpk", i);
        writeFile(root + "/sce_sys/param.sfo",
                  test::appSfo(id, std::string("Game ") + id,
                               {.contentId =
                                    std::string("HB0001-") + id + "_00-0000000000000000"}));
        const std::string vpk = folder + name;
        ok = run({k7zz, "a", "-tzip", "-mx=5", vpk + ".part", "."}, root) &&
             fs::rename(vpk + ".part", vpk);
    }
    fs::removeTree(root);
    return ok;
}

double loadAverage() {
    double load = -1;
    if (FILE* f = std::fopen("/proc/loadavg", "r")) {
        if (std::fscanf(f, "%lf", &load) != 1) load = -1;
        std::fclose(f);
    }
    return load;
}

// One side of a comparison: the command, and what to do before each run
// (not timed: clearing what the last run wrote).
struct Side {
    std::string name;
    std::vector<std::string> argv;
    std::function<void()> before = [] {};
    std::string cwd{};
};

struct Measured {
    std::vector<ProcessRun> runs;
    double medianOf(double (*get)(const ProcessRun&)) const {
        std::vector<double> v;
        for (const auto& r : runs) v.push_back(get(r));
        return median(v);
    }
};

double wallOf(const ProcessRun& r) { return r.wall; }
double cpuOf(const ProcessRun& r) { return r.cpu(); }
double systemOf(const ProcessRun& r) { return r.system; }
double peakOf(const ProcessRun& r) { return r.peakMiB; }

// What a comparison's goal bounds.
enum class Measure { Wall, Cpu, System };

struct Goal {
    Measure measure;
    double most;  // the ratio ours / reference must be at most this; 0: no goal set
};

int failedGoals = 0;

// P pairs of ours and reference, alternating which goes first; the medians
// and the ratios of the pairs' medians, each beside its goal.
void compare(const std::string& title, const Side& ours, const Side& reference, int pairs,
             const std::vector<Goal>& goals) {
    Measured a, b;
    for (int p = 0; p < pairs; ++p) {
        auto once = [](const Side& s, Measured& into) {
            s.before();
            into.runs.push_back(runMeasured(s.argv, s.cwd));
            if (into.runs.back().exitCode != 0)
                std::fprintf(stderr, "  %s exited with %d\n", s.name.c_str(),
                             into.runs.back().exitCode);
        };
        if (p % 2 == 0) {
            once(ours, a);
            once(reference, b);
        } else {
            once(reference, b);
            once(ours, a);
        }
    }
    auto ratios = [&](double (*get)(const ProcessRun&)) {
        std::vector<double> v;
        for (std::size_t i = 0; i < a.runs.size(); ++i)
            v.push_back(get(b.runs[i]) > 0 ? get(a.runs[i]) / get(b.runs[i]) : 0);
        return median(v);
    };
    std::printf("\n%s (%d pairs, load average %.1f)\n", title.c_str(), pairs, loadAverage());
    for (const auto* m : {&a, &b}) {
        const Side& s = m == &a ? ours : reference;
        std::printf("  %-28s wall %8.4f s  cpu %8.4f s  (system %7.4f s)  peak %6.1f MiB\n",
                    s.name.c_str(), m->medianOf(wallOf), m->medianOf(cpuOf), m->medianOf(systemOf),
                    m->medianOf(peakOf));
    }
    struct Row {
        Measure measure;
        const char* word;
        double (*get)(const ProcessRun&);
    };
    for (const Row& row : {Row{Measure::Wall, "wall", wallOf}, Row{Measure::Cpu, "cpu", cpuOf},
                           Row{Measure::System, "system", systemOf}}) {
        const double r = ratios(row.get);
        const auto goal = std::find_if(goals.begin(), goals.end(),
                                       [&](const Goal& g) { return g.measure == row.measure; });
        if (goal == goals.end()) {
            std::printf("  ratio %-6s %5.2fx\n", row.word, r);
            continue;
        }
        const bool met = r <= goal->most;
        failedGoals += !met;
        std::printf("  ratio %-6s %5.2fx  goal <= %.2fx  %s\n", row.word, r, goal->most,
                    met ? "met" : "NOT MET");
    }
}

// Peak memory of ours against a fixed bound.
void memoryGoal(const std::string& what, const std::vector<std::string>& argv,
                const std::function<void()>& before, double mostMiB) {
    before();
    const ProcessRun r = runMeasured(argv);
    const bool met = r.peakMiB <= mostMiB;
    failedGoals += !met;
    std::printf("  peak memory, %s: %.1f MiB  goal <= %.0f MiB  %s\n", what.c_str(), r.peakMiB,
                mostMiB, met ? "met" : "NOT MET");
}

}  // namespace

int main(int argc, char** argv) {
    std::setvbuf(stdout, nullptr, _IOLBF, 0);  // each figure as it comes, also into a file
    std::string data = "/tmp/kestrow-commands-bench";
    int mib = 1024, files = 100000, vpks = 200, pairs = 5;
    std::string kestrow = test::kestrowExe();
    std::vector<std::string> only;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--data" && i + 1 < argc)
            data = argv[++i];
        else if (a == "--mib" && i + 1 < argc)
            mib = std::atoi(argv[++i]);
        else if (a == "--files" && i + 1 < argc)
            files = std::atoi(argv[++i]);
        else if (a == "--vpks" && i + 1 < argc)
            vpks = std::atoi(argv[++i]);
        else if (a == "--pairs" && i + 1 < argc)
            pairs = std::atoi(argv[++i]);
        else if (a == "--kestrow" && i + 1 < argc)
            kestrow = argv[++i];
        else if (a == "--only" && i + 1 < argc) {
            std::string list = argv[++i];
            for (std::size_t at = 0; at <= list.size();) {
                const std::size_t comma = std::min(list.find(',', at), list.size());
                only.push_back(list.substr(at, comma - at));
                at = comma + 1;
            }
        } else {
            std::fprintf(stderr,
                         "usage: commands_bench [--data DIR] [--mib M] [--files N] [--vpks V] "
                         "[--pairs P] [--kestrow PROGRAM] [--only WORD[,WORD...]]\n");
            return 2;
        }
    }
    const auto runs = [&](const char* word) {
        return only.empty() || std::find(only.begin(), only.end(), word) != only.end();
    };
    for (const char* tool : {k7zz, kSha256sum, kCp})
        if (!fs::isFile(tool)) {
            std::printf("commands_bench: no %s; nothing measured\n", tool);
            return 0;
        }
    if (!fs::isFile(kestrow) || mib < 8 || files < 1 || vpks < 1 || pairs < 1) {
        std::fprintf(stderr,
                     "commands_bench: needs %s built, --mib >= 8, --files, --vpks and --pairs "
                     ">= 1\n",
                     kestrow.c_str());
        return 2;
    }
    const bool needBig = runs("convert") || runs("report") || runs("check") || runs("classify") ||
                         runs("verify") || runs("memory");
    const bool needSmall = runs("small") || runs("memory");
    const bool needCollection = runs("classify");
    fs::makeDirs(data);
    const std::string big = data + "/big-" + std::to_string(mib) + "/GAME.vpk";
    const std::string small = data + "/small-" + std::to_string(files) + "/SMALL.vpk";
    const std::string collection = data + "/collection-" + std::to_string(vpks);
    fs::makeDirs(fs::parentOf(big));
    fs::makeDirs(fs::parentOf(small));
    if ((needBig && !ensurePackage(data, big,
                                   [&](const std::string& r) {
                                       makeGame(r, static_cast<std::uint64_t>(mib) << 20);
                                   })) ||
        (needSmall &&
         !ensurePackage(data, small, [&](const std::string& r) { makeSmallFiles(r, files); })) ||
        (needCollection && !ensureCollection(data, collection, vpks))) {
        std::fprintf(stderr, "commands_bench: could not make the packages in %s\n", data.c_str());
        return 1;
    }
    const std::string work = data + "/work";
    fs::removeTree(work);
    fs::makeDirs(work);
    const std::string app = test::makeProgramFolder(work + "/app");
    const std::string save = work + "/save", ref = work + "/ref", classes = work + "/classes";
    auto fresh = [](const std::string& dir) {
        return [dir] {
            fs::removeTree(dir);
            fs::makeDirs(dir);
        };
    };
    std::vector<std::string> prefix{kestrow, "--program-folder", app};
    auto ours = [&](std::vector<std::string> args) {
        args.insert(args.begin(), prefix.begin(), prefix.end());
        return args;
    };
    std::printf("kestrow: %s\n", kestrow.c_str());
    if (needBig)
        std::printf("package: %s (%.0f MiB)\n", big.c_str(),
                    static_cast<double>(fs::fileSize(big).value_or(0)) / 1048576.0);
    if (needSmall)
        std::printf("package: %s (%d files, %.0f MiB)\n", small.c_str(), files,
                    static_cast<double>(fs::fileSize(small).value_or(0)) / 1048576.0);
    if (needCollection) std::printf("packages: %s (%d VPKs)\n", collection.c_str(), vpks);
    // A warm page cache.
    run({"/bin/sh", "-c",
         "cat " + std::string(needBig ? "'" + big + "' " : "") +
             (needSmall ? "'" + small + "' " : "") +
             (needCollection ? "'" + collection + "'/* " : "") + ">/dev/null"});

    // The classification moves its packages: it works on hard links of the
    // packages in a folder of its own, put back before each run.
    const std::string classifySource = work + "/classify-src";
    auto putBack = [&](const std::vector<std::string>& packages) {
        return [&, packages] {
            fresh(classifySource)();
            fresh(classes)();
            for (const auto& p : packages)
                if (::link(p.c_str(), (classifySource + "/" + fs::fileName(p)).c_str()) != 0)
                    std::fprintf(stderr, "commands_bench: cannot link %s\n", p.c_str());
        };
    };
    if (runs("convert"))
        compare("convert of one " + std::to_string(mib) + " MiB VPK",
                {"kestrow convert", ours({"convert", big, save, "--background"}), fresh(save)},
                {"7zz x", {k7zz, "x", "-y", "-o" + ref, big}, fresh(ref)}, pairs,
                {{Measure::Wall, 0.25}, {Measure::Cpu, 0.35}});
    if (runs("report"))
        compare("convert --report against convert",
                {"kestrow convert --report",
                 ours({"convert", big, save, "--background", "--report", work + "/report.csv"}),
                 fresh(save)},
                {"kestrow convert", ours({"convert", big, save, "--background"}), fresh(save)},
                pairs, {{Measure::Wall, 1.10}});
    if (runs("check"))
        compare("check of the same VPK", {"kestrow check", ours({"check", big})},
                {"7zz t", {k7zz, "t", big}}, pairs, {{Measure::Wall, 0.15}});
    if (runs("classify")) {
        compare("classify of the same VPK (its param.sfo read)",
                {"kestrow classify", ours({"classify", classifySource, classes}), putBack({big})},
                {"7zz e param.sfo",
                 {k7zz, "e", "-y", "-o" + ref, big, "sce_sys/param.sfo"},
                 fresh(ref)},
                pairs, {{Measure::Wall, 1.0}});
        // A user's classification folder holds the collection sorted so
        // far: the same VPK into a tree of 3000 games (30 prefixes of 100),
        // its own title folder emptied before each run.
        const std::string sorted = work + "/sorted";
        for (int p = 0; p < 30; ++p)
            for (int t = 0; t < 100; ++t) {
                char title[32];
                std::snprintf(title, sizeof title, "/P%02d/PCSX%05d/GAME.VPK", p, p * 100 + t);
                writeFile(sorted + title, "");
            }
        compare("classify of the same VPK into a tree of 3000 sorted games",
                {"kestrow classify", ours({"classify", classifySource, sorted}),
                 [&] {
                     putBack({big})();
                     fs::removeTree(sorted + "/HB");
                 }},
                {"7zz e param.sfo",
                 {k7zz, "e", "-y", "-o" + ref, big, "sce_sys/param.sfo"},
                 fresh(ref)},
                pairs, {{Measure::Wall, 1.0}});
        const std::vector<std::string> many = fs::listFiles(collection);
        compare("classify of a folder of " + std::to_string(many.size()) +
                    " VPKs against 7zz e of each one's param.sfo, one after another",
                {"kestrow classify FOLDER", ours({"classify", classifySource, classes}),
                 putBack(many)},
                {"for f in FOLDER: 7zz e",
                 {"/bin/sh", "-c",
                  "for f in '" + collection + "'/*; do '" + k7zz + "' e -y -o'" + ref +
                      "' \"$f\" sce_sys/param.sfo >/dev/null || exit 1; done"},
                 fresh(ref)},
                pairs, {{Measure::Wall, 1.0}});
    }
    if (runs("verify")) {
        // The manifest of a conversion, checked by kestrow and by sha256sum
        // on the converted tree.
        fresh(save)();
        const std::string manifest = work + "/games.sha256";
        run(ours({"convert", big, save, "--background", "--manifest", manifest}));
        compare("verify of the converted game",
                {"kestrow verify", ours({"verify", save, manifest})},
                {"sha256sum -c", {kSha256sum, "--quiet", "-c", manifest}, [] {}, save}, pairs, {});
    }
    if (runs("small")) {
        const std::string tree = work + "/tree";
        fresh(tree)();
        run({k7zz, "x", "-y", "-o" + tree, small});
        compare("convert of a VPK of " + std::to_string(files) + " small files",
                {"kestrow convert", ours({"convert", small, save, "--background"}), fresh(save)},
                {"7zz x", {k7zz, "x", "-y", "-o" + ref, small}, fresh(ref)}, pairs,
                {{Measure::Wall, 0.6}, {Measure::Cpu, 1.0}});
        compare("the same, system time against cp -r of its tree",
                {"kestrow convert", ours({"convert", small, save, "--background"}), fresh(save)},
                {"cp -r", {kCp, "-r", tree, ref + "/copy"}, fresh(ref)}, pairs,
                {{Measure::System, 1.2}});
    }
    if (runs("memory")) {
        std::printf("\n");
        memoryGoal("convert of the large VPK", ours({"convert", big, save, "--background"}),
                   fresh(save), 32);
        memoryGoal("convert of the small-file VPK", ours({"convert", small, save, "--background"}),
                   fresh(save), 48);
        // A started process's peak is at least this process's own (Linux
        // keeps the larger across the start): figures at this value may be
        // lower.
        struct rusage self {};
        getrusage(RUSAGE_SELF, &self);
        std::printf("  (this benchmark's own peak, the floor of the figures: %.1f MiB)\n",
                    static_cast<double>(self.ru_maxrss) / 1024.0);
    }
    std::printf("\n%d goal(s) not met\n", failedGoals);
    fs::removeTree(work);
    return 0;
}
