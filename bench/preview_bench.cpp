// The preview of a conversion batch against the batch itself, side by side
// in one run: the preview must take well under a tenth of the conversion.
//
//   preview_bench [GAMES=500] [KiB per game=256] [--runs R]
//
// Makes GAMES small game-like VPKs below /tmp (param.sfo, icon0 and pic0,
// eboot.bin, modules, data files, one in four with DLC folders), then times,
// R times alternately (default 3) with the page cache warm, planBatch and
// ConversionDriver::start over the same folder with the same options
// (TITLE_ID names, DLC packing), the save root emptied before each
// conversion. Prints the best times and their ratio; removes its data.
//
// On the 2-core build machine (other builds running), 500 VPKs of 129 MiB:
// preview 0.13 s, conversion 4.7 s, 0.028x.
#include <algorithm>
#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "convert/batch.h"
#include "convert/preview.h"
#include "fixtures/run_program.h"
#include "fixtures/sfo_builder.h"
#include "fixtures/zip_builder.h"
#include "platform/console_platform.h"
#include "platform/program_folder.h"
#include "services/fs.h"
#include "support/bench_support.h"

using namespace kestrow;

namespace {

class QuietView : public convert::ConversionView {
public:
    convert::ConversionOptions opt;
    std::size_t problems = 0;
    convert::ConversionOptions options() override { return opt; }
    void setStatus(const std::string&) override {}
    void setCount(const std::string&) override {}
    void setProblems(const std::vector<convert::FileProblem>& p) override { problems = p.size(); }
};

std::string bytesOf(std::size_t n, bench::Rng& rng, bool text) {
    std::string b(n, '\0');
    if (text)
        bench::fillText(b, rng);
    else
        bench::fillRandom(b, rng);
    return b;
}

}  // namespace

int main(int argc, char** argv) {
    std::size_t games = 500, kib = 256;
    int runs = 3;
    std::vector<std::string> positional;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--runs" && i + 1 < argc)
            runs = std::stoi(argv[++i]);
        else
            positional.push_back(a);
    }
    if (!positional.empty()) games = std::stoul(positional[0]);
    if (positional.size() > 1) kib = std::stoul(positional[1]);

    const std::string root = fs::makeTempDir("/tmp/preview-bench-");
    const std::string src = root + "/src", save = root + "/save";
    fs::makeDirs(src);
    fs::makeDirs(save);
    const std::string app = test::makeProgramFolder(root + "/app");
    bench::Rng rng{7};
    const std::size_t body = kib << 10;
    for (std::size_t i = 0; i < games; ++i) {
        char id[32];
        std::snprintf(id, sizeof id, "PCSE%05zu", i);
        test::ArchiveEntries e = {
            {"sce_sys/param.sfo", test::appSfo(id, "Game " + std::to_string(i))},
            {"sce_sys/icon0.png", bytesOf(16 << 10, rng, false)},
            {"sce_sys/pic0.png", bytesOf(64 << 10, rng, false)},
            {"eboot.bin", bytesOf(body / 4, rng, false)},
            {"sce_module/libc.suprx", bytesOf(body / 8, rng, false)},
            {"data/script.txt", bytesOf(body / 4, rng, true)},
            {"data/level.bin", bytesOf(body / 4, rng, false)},
        };
        if (i % 4 == 0) e.push_back({"addcont/DLC/data.bin", bytesOf(body / 8, rng, false)});
        test::writeZip(src + "/G" + std::to_string(i) + ".vpk", e);
    }
    std::uint64_t total = 0;
    for (const auto& f : fs::listFiles(src)) total += fs::fileSize(f).value_or(0);
    std::printf("%zu VPKs, %.1f MiB\n", games, static_cast<double>(total) / 1048576.0);

    std::ostringstream messages;
    std::istringstream noAnswers;
    platform::ConsolePlatform services(messages, noAnswers, false);
    QuietView view;
    view.opt.saveRoot = save;
    view.opt.sourceFolder = src;
    view.opt.titleIdNames = true;
    view.opt.zipDlc = true;
    view.opt.background = true;

    std::vector<double> previews, conversions;
    std::size_t rows = 0;
    for (int r = 0; r < runs; ++r) {
        previews.push_back(bench::seconds(
            [&] { rows = convert::planBatch(view.opt, services.platform()).packages.size(); }));
        fs::removeTree(save);
        fs::makeDirs(save);
        fs::removeFile(app + platform::kConversionRecord);
        conversions.push_back(bench::seconds([&] {
            convert::ConversionDriver driver(app, services.platform(), view);
            driver.start();
        }));
        std::printf("run %d: preview %.3f s (%zu rows), conversion %.3f s (%zu problems)\n", r + 1,
                    previews.back(), rows, conversions.back(), view.problems);
    }
    const double p = *std::min_element(previews.begin(), previews.end());
    const double c = *std::min_element(conversions.begin(), conversions.end());
    std::printf("best: preview %.3f s, conversion %.3f s, preview/conversion %.3fx (goal < 0.1x)\n",
                p, c, p / c);
    fs::removeTree(root);
    return rows == games ? 0 : 1;
}
