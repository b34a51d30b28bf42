// A whole conversion batch with every option on against `7zz x` extracting the
// same VPKs alone, side by side in one run.
//
//   conversion_bench [TOTAL_MiB=1024] [GAMES=8]
//
// Generates game-like VPKs under /tmp (half random, half compressible data,
// DLC folders, databin/base.lnk, modules), converts them through the batch
// driver with the libarchive engine (DLC packing, module scan, links and
// install lists, done folder, small installer, copies, a patch, record,
// TITLE_ID names), and extracts them with 7zz; both runs twice, alternating,
// the best of each counted. Prints the ratio conversion / extraction (the goal
// is at most 1.0) and where the conversion's time goes. Deletes its data.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "archive/engines.h"
#include "convert/batch.h"
#include "convert/conversion.h"
#include "convert/vpk_conversion.h"
#include "fixtures/sfo_builder.h"
#include "platform/console_platform.h"
#include "platform/text_codec.h"
#include "services/fs.h"
#include "services/nid_scan.h"
#include "services/text_file.h"
#include "services/tool_runner.h"

namespace {

using namespace kestrow;
using Clock = std::chrono::steady_clock;

// Elapsed seconds on the steady clock, so a change of the system time during a run cannot bend a
// result.
double secondsSince(Clock::time_point t) {
    return std::chrono::duration<double>(Clock::now() - t).count();
}

// xorshift: fast bytes that do not compress.
struct Random {
    // The generator's whole state. It must start nonzero: shifts and XORs turn zero into zero, so
    // every later value would be zero too. Equal seeds give equal data.
    std::uint64_t s;
    std::uint64_t next() {
        s ^= s << 13;
        s ^= s >> 7;
        s ^= s << 17;
        return s;
    }
    // Fills whole 8-byte words only, so the last n % 8 bytes keep their zeros: for n = 20, 16
    // bytes are random and 4 are zero.
    std::string bytes(std::size_t n) {
        std::string out(n, '\0');
        for (std::size_t i = 0; i + 8 <= n; i += 8) {
            std::uint64_t v = next();
            std::memcpy(out.data() + i, &v, 8);
        }
        return out;
    }
    // Data that deflates about 2.6:1 at about the speed zlib gives game data
    // (textures, meshes, tables): runs of new bytes between copies of 8 to 63
    // bytes from the last 32 KiB.
    std::string compressible(std::size_t n) {
        // The first 1 KiB is random so that the copies below have something to copy from. For n up
        // to 1024 this is already the full length and the loop does not run.
        std::string out = bytes(std::min<std::size_t>(n, 1024));
        // A step starting at n - 1 bytes can add up to 63, ending at n + 62, so the 64 spare bytes
        // keep the string from reallocating.
        out.reserve(n + 64);
        while (out.size() < n) {
            std::uint64_t v = next();
            // The low bit picks the kind of step, higher bits its length. New runs average 16
            // bytes and copies 35.5, so about 31% of the output is new: 16 / (16 + 35.5).
            if (v & 1) {
                std::size_t len = 1 + (v >> 8) % 31;
                for (std::size_t i = 0; i < len; ++i) out += static_cast<char>(next());
            } else {
                std::size_t len = 8 + (v >> 8) % 56;
                // In the loop out holds at least 1024 bytes and len is at most 63, so window is at
                // least 961 and the modulo below never divides by zero.
                std::size_t window = std::min<std::size_t>(out.size() - len, 32768);
                // The source ends at or before the current end, so a copy reads only bytes that
                // existed before it. With 1024 bytes and len 18, window is 1006 and from lies
                // between 1 and 1006.
                std::size_t from = out.size() - len - (v >> 20) % window;
                for (std::size_t i = 0; i < len; ++i) out += out[from + i];
            }
        }
        // Cuts off what the last step wrote beyond n, so callers get the exact size they budgeted.
        out.resize(n);
        return out;
    }
};

void writeFile(const std::string& path, const std::string& bytes) {
    fs::makeDirs(fs::parentOf(path));
    textfile::writeBytes(path, bytes);
}

// A game folder of about size bytes.
// The smallest game makeGame lays out: its fixed files take about 1 MiB.
constexpr std::size_t kMinMiBPerGame = 4;

// Splits size into shares and gives the data files what is left. For 128 MiB: eboot.bin 8, three
// modules 2 each, DLC about 21.3, 1 set aside for the fixed files, which leaves about 91.7 MiB in
// 23 data files. The contents follow from the state of rnd, so the order of the writes is part of
// what makes two runs alike.
void makeGame(const std::string& dir, int n, std::size_t size, Random& rnd) {
    // Five padded digits keep the ids at nine characters and distinct per game: n = 7 gives
    // PCSE00007. The same id names the DLC folder below addcont, so the two must stay in step.
    char id[16];
    std::snprintf(id, sizeof id, "PCSE%05d", n);
    writeFile(dir + "/sce_sys/param.sfo", test::appSfo(id, "Bench Game " + std::to_string(n)));
    writeFile(dir + "/sce_sys/icon0.png", rnd.bytes(16 << 10));
    writeFile(dir + "/sce_sys/pic0.png", rnd.bytes(256 << 10));
    writeFile(dir + "/sce_sys/livearea/contents/bg.png", rnd.bytes(128 << 10));
    writeFile(dir + "/sce_sys/livearea/contents/template.xml", rnd.compressible(2 << 10));
    const std::size_t eboot = size / 16, module = size / 64;
    writeFile(dir + "/eboot.bin", rnd.bytes(eboot / 2) + rnd.compressible(eboot / 2));
    for (int m = 0; m < 3; ++m)
        writeFile(dir + "/sce_module/mod" + std::to_string(m) + ".suprx",
                  rnd.bytes(module / 2) + rnd.compressible(module / 2));
    writeFile(dir + "/databin/base.lnk", rnd.compressible(512));
    // DLC: about a sixth of the game.
    const std::size_t dlc = size / 6;
    for (int f = 0; f < 4; ++f) {
        writeFile(dir + "/addcont/" + id + "/ADD" + std::to_string(f) + "/data.bin",
                  f % 2 ? rnd.bytes(dlc / 4) : rnd.compressible(dlc / 4));
    }
    writeFile(dir + "/addcont_plain/list.txt", rnd.compressible(64 << 10));
    writeFile(dir + "/addcont_mai/save.bin", rnd.bytes(256 << 10));
    // The rest: game data, half random (packed media), half compressible.
    std::size_t rest = size - eboot - 3 * module - dlc - (1 << 20);
    const std::size_t chunk = 4 << 20;
    for (int f = 0; rest > 0; ++f) {
        std::size_t n1 = std::min(rest, chunk);
        // Eight files to a folder: asset0 to asset7 go into data/0, asset8 opens data/1. The last
        // file takes whatever is left below 4 MiB.
        writeFile(dir + "/data/" + std::to_string(f / 8) + "/asset" + std::to_string(f) + ".dat",
                  f % 2 ? rnd.bytes(n1) : rnd.compressible(n1));
        rest -= n1;
    }
}

// The command goes through the shell, which is what makes the cd, the wildcards and the
// redirections in the callers work. Paths with spaces therefore have to pass through q first.
int run(const std::string& command) { return std::system(command.c_str()); }

// Quotes one word for the shell. The text itself must not contain a single quote, as that would
// end the quoting early.
std::string q(const std::string& s) { return "'" + s + "'"; }

class BenchView : public convert::ConversionView {
public:
    convert::ConversionOptions opt;
    std::vector<convert::FileProblem> problems;
    convert::ConversionOptions options() override { return opt; }
    void setStatus(const std::string&) override {}
    void setCount(const std::string&) override {}
    // Each call replaces the list, so after a run it holds the last one reported; main prints its
    // size per round.
    void setProblems(const std::vector<convert::FileProblem>& p) override { problems = p; }
};

// Times every archive job of the conversion by kind.
class TimedTool : public archive::ArchiveTool {
public:
    // Keeps a reference only: the wrapped engine must outlive this object.
    explicit TimedTool(archive::ArchiveTool& inner) : inner_(inner) {}
    std::map<std::string, double> seconds;
    archive::Outcome extractAll(const std::string& a, const std::string& o,
                                const archive::RunOptions& opt) override {
        // Patches are told from packages by their path: an archive below the app's patch folder
        // counts as "patch", everything else as "extract".
        return timed(a.find("游戏补丁") != std::string::npos ? "patch" : "extract",
                     [&] { return inner_.extractAll(a, o, opt); });
    }
    archive::Outcome extractAllWithPassword(const std::string& a, const std::string& p,
                                            const std::string& o,
                                            const archive::RunOptions& opt) override {
        // Passed on without timing, so time spent here would show up under "other steps".
        return inner_.extractAllWithPassword(a, p, o, opt);
    }
    archive::Outcome extractOne(const std::string& a, const std::string& o, const std::string& i,
                                const archive::RunOptions& opt) override {
        return timed("probe", [&] { return inner_.extractOne(a, o, i, opt); });
    }
    archive::Outcome addToZip(const std::string& z, const std::vector<std::string>& s,
                              const archive::RunOptions& opt) override {
        // The target's ending tells the two packing jobs apart: a.zip counts as "dlc packing", any
        // other ending as "small installer". The comparison is case-sensitive.
        return timed(z.size() > 4 && z.substr(z.size() - 4) == ".zip" ? "dlc packing"
                                                                      : "small installer",
                     [&] { return inner_.addToZip(z, s, opt); });
    }
    const char* name() const override { return inner_.name(); }

private:
    template <typename F>
    archive::Outcome timed(const std::string& what, F&& f) {
        auto t = Clock::now();
        auto r = f();
        // A kind's first job creates its entry at zero and later ones add to it, so each entry is
        // the total over all packages.
        seconds[what] += secondsSince(t);
        return r;
    }
    archive::ArchiveTool& inner_;
};

}  // namespace

int main(int argc, char** argv) {
    platform::initLocale();
    // Each game needs its fixed files and a few MiB of data; a word that is
    // no number or a size out of range only prints the usage.
    unsigned long totalMiB = 1024, gameCount = 8;
    auto number = [](const char* text, unsigned long& out) {
        char* end = nullptr;
        out = std::strtoul(text, &end, 10);
        // strtoul alone would accept leading blanks and a minus sign, turning -5 into a huge
        // number. Requiring a digit first rules these out, and requiring the end of the text
        // rejects "12x". A number too large comes back as the maximum and fails the range check.
        return *text >= '0' && *text <= '9' && *end == '\0';
    };
    bool ok = argc <= 3;
    if (ok && argc > 1) ok = number(argv[1], totalMiB);
    if (ok && argc > 2) ok = number(argv[2], gameCount);
    // The game count is bounded before it is multiplied, so the product is at most 4000. For
    // example, 1024 MiB for 300 games is refused, as 1200 are needed.
    if (!ok || gameCount < 1 || gameCount > 1000 || totalMiB < kMinMiBPerGame * gameCount ||
        totalMiB > (1ul << 20)) {
        std::fprintf(stderr,
                     "usage: conversion_bench [TOTAL_MiB=1024] [GAMES=8]\n"
                     "  1 to 1000 games, at least %zu MiB per game\n",
                     kMinMiBPerGame);
        return 2;
    }
    const int games = static_cast<int>(gameCount);
    const std::string sevenZip = platform::PosixProcessLauncher::resolveProgram("7zz");
    if (sevenZip.empty()) {
        std::printf("conversion_bench: no 7zz on the PATH; nothing measured\n");
        return 0;
    }

    // An array and not a literal, because mkdtemp writes the final name into it.
    char tmpl[] = "/tmp/kestrow-conversion-bench-XXXXXX";
    if (!mkdtemp(tmpl)) return 1;
    const std::string root = tmpl;
    const std::string app = root + "/app", src = root + "/src", save = root + "/save",
                      ref = root + "/ref", gen = root + "/gen";
    fs::makeDirs(app + "/bin");
    fs::makeDirs(app + "/游戏补丁");
    fs::makeDirs(src);
    textfile::writeBytes(app + "/bin/kvr4803170.txt",
                         "INSTALL_ALL_QUESTION                 = \"\"\r\n");

    std::printf("generating %d VPKs, %lu MiB of game data, in %s ...\n", games, totalMiB,
                root.c_str());
    Random rnd{0x9E3779B97F4A7C15ull};
    const std::size_t perGame = (totalMiB << 20) / static_cast<std::size_t>(games);
    std::vector<std::string> vpks;
    for (int g = 0; g < games; ++g) {
        const std::string dir = gen + "/g" + std::to_string(g);
        makeGame(dir, g, perGame, rnd);
        const std::string vpk = src + "/Bench Game " + std::to_string(g) + ".vpk";
        // Packing from inside the folder makes the entry names relative to the game, such as
        // sce_sys/param.sfo, without the gN folder in front.
        run("cd " + q(dir) + " && " + q(sevenZip) + " a -tzip -mx=5 " + q(vpk) + " * >/dev/null");
        // Removed before the next game is made, so only one unpacked game takes up disk space at a
        // time.
        fs::removeTree(dir);
        vpks.push_back(vpk);
    }
    {
        const std::string patchDir = gen + "/patch";
        writeFile(patchDir + "/eboot.bin", rnd.bytes(1 << 20));
        writeFile(patchDir + "/data/fix.txt", rnd.compressible(64 << 10));
        run("cd " + q(patchDir) + " && " + q(sevenZip) + " a -tzip " +
            q(app + "/游戏补丁/fix.zip") + " * >/dev/null");
        fs::removeTree(gen);
    }
    std::uint64_t vpkBytes = 0;
    for (const auto& v : vpks) vpkBytes += fs::fileSize(v).value_or(0);
    std::printf("VPKs: %.0f MiB\n", vpkBytes / 1048576.0);
    run("cat " + q(src) + "/*.vpk > /dev/null");  // both runs start from the page cache

    std::ostringstream messages;
    std::istringstream noAnswers;  // the module question: No
    platform::ConsolePlatform services(messages, noAnswers, false);
    platform::Platform& platform = services.platform();
    BenchView view;
    auto& o = view.opt;
    o.saveRoot = save;
    o.sourceFolder = src;
    o.titleIdNames = o.smallInstaller = o.moveOut = o.renameLnk = o.background = o.archives =
        o.zipDlc = o.scanModules = true;
    o.patch = "fix.zip";
    // No slash before the name: the done folder lies beside src, not inside it.
    const std::string done = src + "完成转换vpk文件夹";

    auto resetOutputs = [&] {
        fs::removeTree(save);
        fs::removeTree(ref);
        fs::makeDir(save);
        fs::makeDir(ref);
        // The done folder's VPKs go back to the source under their names.
        for (std::size_t i = 0; i < vpks.size(); ++i) {
            // Finished packages are looked for under their upper-case names, "BENCH GAME 0.VPK"
            // for "Bench Game 0.vpk". On the first call there are none, hence the test.
            const std::string moved = done + "/" + fs::upper(fs::fileName(vpks[i]));
            if (fs::isFile(moved)) fs::rename(moved, vpks[i]);
        }
        // Only after the loop above: the done folder can hold the only copies of the VPKs, and the
        // next run needs them.
        fs::removeTree(done);
        fs::removeFile(app + "/转换记录.txt");
        ::sync();
    };

    double bestRef = 1e9, bestConv = 1e9;
    for (int round = 0; round < 2; ++round) {
        resetOutputs();
        auto t = Clock::now();
        for (std::size_t i = 0; i < vpks.size(); ++i)
            run(q(sevenZip) + " x " + q(vpks[i]) + " -y -o" + q(ref + "/" + std::to_string(i)) +
                " >/dev/null");
        double r = secondsSince(t);
        bestRef = std::min(bestRef, r);

        // Reset again so that the conversion also starts with empty outputs and does not share the
        // disk with what 7zz just extracted.
        resetOutputs();
        t = Clock::now();
        // Constructing the driver is inside the timed span, so its set-up counts towards the
        // conversion.
        convert::ConversionDriver driver(app, platform, view);
        driver.start();
        double c = secondsSince(t);
        bestConv = std::min(bestConv, c);
        std::printf("round %d: 7zz x %.2f s, conversion %.2f s (%zu problems)\n", round + 1, r, c,
                    view.problems.size());
    }

    // Where the time goes: the same batch with every archive job timed.
    resetOutputs();
    runner::ToolRunner toolRunner(*platform.processes, *platform.pump, *platform.toolWindows);
    auto engine = archive::makeArchiveTool(app, toolRunner);
    TimedTool timed(*engine);
    // Assembled by hand instead of through ConversionDriver, so that the timing wrapper can stand
    // in for the engine.
    convert::Batch batch{app, platform, toolRunner, timed, view};
    batch.titleIdNames = true;
    batch.toolWindowStyle = platform::WindowStyle::Hidden;
    batch.total = games;
    auto t = Clock::now();
    for (const auto& f : fs::listFiles(src)) convert::fils1234(batch, f);
    // The shares printed below are parts of this run, not of the best round.
    const double whole = secondsSince(t);

    // The module scan alone on the converted games, against reading the same
    // modules with cat.
    std::vector<std::string> modules;
    std::string moduleList;
    for (const auto& pkg : fs::listFolders(save))
        for (const auto& game : fs::listFolders(pkg)) {
            struct Collect : nid::ScanReporter {
                std::vector<std::string>* out;
                void hit(const std::string&, const std::string&) override {}
                // Records each path the scan announces, so cat later gets exactly the scan's own
                // list of modules. This pass is not timed.
                void beforeRead(const std::string& p) override { out->push_back(p); }
            } collect;
            collect.out = &modules;
            nid::fils1236(game, 0, collect);
        }
    for (const auto& m : modules) moduleList += " " + q(m);
    t = Clock::now();
    for (const auto& pkg : fs::listFolders(save))
        for (const auto& game : fs::listFolders(pkg)) {
            std::string report;
            nid::ConversionScanReporter reporter(report, nullptr);
            nid::fils1236(game, 0, reporter);
        }
    const double scanTime = secondsSince(t);
    t = Clock::now();
    run("cat" + moduleList + " > /dev/null");
    // Includes starting a shell and cat, which weighs more the fewer modules there are.
    const double catTime = secondsSince(t);

    std::printf("\nconversion with every option, %d VPKs (%.0f MiB): %.2f s\n", games,
                vpkBytes / 1048576.0, bestConv);
    std::printf("7zz x of the same VPKs alone:                 %.2f s\n", bestRef);
    std::printf("ratio conversion / 7zz x: %.2f (goal <= 1.0)\n", bestConv / bestRef);
    std::printf("\nwhere the conversion's time goes (timed run, %.2f s):\n", whole);
    double archiveTime = 0;
    for (const auto& [what, s] : timed.seconds) {
        std::printf("  %-16s %6.2f s  %5.1f%%\n", what.c_str(), s, 100 * s / whole);
        archiveTime += s;
    }
    // Found by subtraction, so it covers all time outside the timed archive jobs.
    std::printf("  %-16s %6.2f s  %5.1f%%  (scan, links, copies, moves, record, renames)\n",
                "other steps", whole - archiveTime, 100 * (whole - archiveTime) / whole);
    // Looking up a kind that never ran inserts it with zero seconds; done after the table is
    // printed, this adds no empty row to it. With 12 s in all, 3 s of packing and 10 s for 7zz,
    // the ratio below is 0.90.
    const double packing = timed.seconds["dlc packing"] + timed.seconds["small installer"];
    std::printf("  without the two packing steps: %.2f s, ratio %.2f against 7zz x\n",
                whole - packing, (whole - packing) / bestRef);
    std::printf("module scan of %zu modules: %.3f s; cat of the same files: %.3f s (ratio %.2f)\n",
                modules.size(), scanTime, catTime, catTime > 0 ? scanTime / catTime : 0.0);

    // The sources, outputs, app folder and done folder all lie below root. The exits for bad
    // arguments or no 7zz come before it is created.
    fs::removeTree(root);
    return 0;
}
