// Cost of classifying one VPK with the libarchive engine, for a 10 MiB and a
// 1 GiB package of the same shape (same entries, param.sfo last), against
// `7zz e` of the same entry as the reference, side by side in one run.
// Classification reads the package's directory and its param.sfo only, so its
// cost per file must not grow with the package's size.
//
//   classify_bench [work-folder] [--runs N] [--keep]
//
// The data goes into a fresh folder below work-folder (default /tmp) and is
// removed at the end unless --keep.
#include <archive.h>
#include <archive_entry.h>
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
#include <thread>
#include <vector>

#include "classify/classify.h"
#include "platform/console_platform.h"
#include "services/fs.h"
#include "services/text_file.h"
#include "support/bench_support.h"

namespace {

using namespace kestrow;
using namespace kestrow::bench;
using Clock = std::chrono::steady_clock;

const char* k7zz = "/usr/bin/7zz";
constexpr int kEntries = 400;  // files of a game: modules, textures, sounds

class FixedView : public classify::ClassificationView {
public:
    std::string root, source;
    std::string classificationFolder() override { return root; }
    std::string vpkSource() override { return source; }
    std::string duplicateMode() override { return classify::kKeepDuplicates; }
    bool useLookupTable() override { return false; }
    void setProgress(const std::string&) override {}
};

// A param.sfo whose tail walk gives VERSION, TITLE_ID and TITLE, with a gd
// marker followed by a CONTENT_ID starting "XY".
std::string paramSfo() {
    std::string s("\0PSF", 4);
    s += std::string(60, '\x01');
    s += std::string("gd\0\0", 4);
    s += "XY0001-BNCH00001_00-0000000000000000";
    s += std::string(12, '\0');
    s += std::string("Bench Game\0\0", 12);
    s += std::string("BNCH00001\0\0\0", 12);
    s += std::string("01.00\0\0\0", 8);
    return s;
}

// Stored entries of incompressible data adding up to totalBytes, then
// sce_sys/param.sfo as the last entry.
bool writeVpk(const std::string& path, std::uint64_t totalBytes) {
    struct archive* a = archive_write_new();
    archive_write_set_format_zip(a);
    archive_write_set_options(a, "zip:compression=store");
    if (archive_write_open_filename(a, path.c_str()) != ARCHIVE_OK) return false;
    std::vector<char> block(1 << 20);
    std::uint64_t x = 0x9E3779B97F4A7C15ull;
    auto fill = [&] {
        for (std::size_t i = 0; i + 8 <= block.size(); i += 8) {
            x ^= x << 13, x ^= x >> 7, x ^= x << 17;
            std::memcpy(block.data() + i, &x, 8);
        }
    };
    auto add = [&](const std::string& name, std::uint64_t size, const std::string* bytes) {
        struct archive_entry* e = archive_entry_new();
        archive_entry_set_pathname(e, name.c_str());
        archive_entry_set_filetype(e, AE_IFREG);
        archive_entry_set_perm(e, 0644);
        archive_entry_set_size(e, static_cast<la_int64_t>(size));
        archive_write_header(a, e);
        if (bytes) {
            archive_write_data(a, bytes->data(), bytes->size());
        } else {
            for (std::uint64_t left = size; left > 0;) {
                fill();
                std::size_t n =
                    static_cast<std::size_t>(std::min<std::uint64_t>(left, block.size()));
                archive_write_data(a, block.data(), n);
                left -= n;
            }
        }
        archive_entry_free(e);
    };
    const std::uint64_t each = totalBytes / kEntries;
    for (int i = 0; i < kEntries; ++i)
        add(i == 0 ? "eboot.bin" : "data/file" + std::to_string(i) + ".bin", each, nullptr);
    const std::string sfo = paramSfo();
    add("sce_sys/param.sfo", sfo.size(), &sfo);
    bool ok = archive_write_close(a) == ARCHIVE_OK;
    archive_write_free(a);
    return ok;
}

// Classifies the package runs times (moving it back after each run); the
// median time of one classification in ms.
double timeClassification(const std::string& app, const std::string& work, const std::string& vpk,
                          int runs) {
    std::ostringstream messages;  // the batch's final message, kept out of the figures
    std::istringstream noAnswers;
    platform::ConsolePlatform services(messages, noAnswers, false);
    platform::Platform& p = services.platform();
    FixedView view;
    view.root = work + "/classes";
    view.source = fs::parentOf(vpk);
    fs::makeDirs(view.root);
    classify::ClassificationDriver driver(app, p, view);
    const std::string target = view.root + "/XY/BNCH00001/" + fs::upper(fs::fileName(vpk));
    std::vector<double> times;
    for (int i = 0; i < runs; ++i) {
        auto start = Clock::now();
        driver.start();
        times.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
        if (!fs::isFile(target) || !fs::rename(target, vpk)) {
            std::string said = messages.str();  // the batches' final messages, one a line
            std::string last = said.substr(said.rfind('\n', said.size() - 2) + 1);
            std::fprintf(stderr, "classification did not place %s (%s)\n", vpk.c_str(),
                         last.c_str());
            std::exit(1);
        }
    }
    return median(times);
}

double time7zzE(const std::string& work, const std::string& vpk, int runs) {
    std::vector<double> times;
    for (int i = 0; i < runs; ++i) {
        auto start = Clock::now();
        runQuiet({k7zz, "e", vpk, "-y", "-o" + work + "/7zz-out", "sce_sys/param.sfo"});
        times.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    }
    return median(times);
}

}  // namespace

int main(int argc, char** argv) {
    std::string base = "/tmp";
    int runs = 15;
    bool keep = false;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        if (a == "--runs" && i + 1 < argc)
            runs = std::max(1, std::atoi(argv[++i]));
        else if (a == "--keep")
            keep = true;
        else
            base = a;
    }
    const std::string work = base + "/kestrow_classify_bench_" + std::to_string(::getpid());
    const std::string app = work + "/app";
    fs::makeDirs(app + "/bin");  // no 7-Zip in bin: the libarchive engine

    struct Size {
        const char* label;
        std::uint64_t bytes;
        std::string vpk;
        double ms = 0, ref = 0;
    };
    Size sizes[] = {{"10 MiB", 10ull << 20, work + "/small/SMALL.VPK"},
                    {"1 GiB", 1ull << 30, work + "/large/LARGE.VPK"}};
    for (auto& s : sizes) {
        fs::makeDirs(fs::parentOf(s.vpk));
        if (!writeVpk(s.vpk, s.bytes)) {
            std::fprintf(stderr, "cannot write %s\n", s.vpk.c_str());
            return 1;
        }
    }
    const bool have7zz = fs::isFile(k7zz);
    for (auto& s : sizes) {
        s.ms = timeClassification(app, work, s.vpk, runs);
        if (have7zz) s.ref = time7zzE(work, s.vpk, runs);
    }

    std::printf("classification of one VPK (%d entries, param.sfo last), median of %d runs\n",
                kEntries + 1, runs);
    for (const auto& s : sizes) {
        std::printf("  %-7s kestrow (libarchive) %8.2f ms", s.label, s.ms);
        if (have7zz) std::printf("   7zz e %8.2f ms   kestrow / 7zz e %.2fx", s.ref, s.ms / s.ref);
        std::printf("\n");
    }
    std::printf("  1 GiB / 10 MiB per file: %.2fx (goal: within 1.5x)\n",
                sizes[1].ms / sizes[0].ms);

    if (!keep) fs::removeTree(work);
    return 0;
}
