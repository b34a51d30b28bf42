// ReadSfoTail followed by the decoding of the values, per param.sfo: the work
// the classification and the title record tool do for every file.
//
// The file is a real param.sfo from the sample data when it is there
// (KESTROW_REALDATA in the environment, else the shared folder beside the
// source tree), else an application param.sfo built here.
#include <cstdlib>
#include <filesystem>
#include <string>

#include "fixtures/sfo_builder.h"
#include "services/igb.h"
#include "services/sfo.h"
#include "services/text_file.h"

namespace {

std::string realSample() {
    std::filesystem::path root;
    if (const char* env = std::getenv("KESTROW_REALDATA")) {
        root = env;
    } else {
        root = std::filesystem::path(__FILE__).parent_path().parent_path().parent_path() /
               "shared" / "realdata";
    }
    const auto path = root / "sfo" / "mksfoex-current-mixed-utf8-title" / "param.sfo";
    std::error_code ec;
    return std::filesystem::is_regular_file(path, ec) ? path.string() : std::string();
}

struct Sample {
    std::string path;
    bool real = false;
};

Sample prepareSample() {
    Sample s;
    s.path = realSample();
    if (!s.path.empty()) {
        s.real = true;
        return s;
    }
    s.path = (std::filesystem::temp_directory_path() / "kestrow_sfo_bench.sfo").string();
    kestrow::textfile::writeBytes(s.path,
                                  kestrow::test::appSfo("PCSH00001", "中文游戏测试 Café ★"));
    return s;
}

// One file's work: read and walk, decode TITLE_ID and TITLE.
std::size_t readOne(const std::string& path) {
    auto tail = kestrow::sfo::ReadSfoTail(path, 3);
    std::string id = kestrow::text::iGBOrEmpty(tail.second);
    std::string title = kestrow::text::iGBOrEmpty(tail.third);
    return tail.hexText.size() + id.size() + title.size();
}

}  // namespace

#if __has_include(<benchmark/benchmark.h>)
#include <benchmark/benchmark.h>

static void BM_ReadSfoTailAndDecode(benchmark::State& state) {
    static const Sample sample = prepareSample();
    state.SetLabel(sample.real ? "real file" : "built file");
    for (auto _ : state) benchmark::DoNotOptimize(readOne(sample.path));
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ReadSfoTailAndDecode);

static void BM_WalkInMemory(benchmark::State& state) {
    static const Sample sample = prepareSample();
    const std::string bytes = kestrow::textfile::readBytes(sample.path).value_or(std::string());
    for (auto _ : state) {
        auto tail = kestrow::sfo::readSfoTailBytes(bytes, 3);
        benchmark::DoNotOptimize(kestrow::text::iGBOrEmpty(tail.third));
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_WalkInMemory);

BENCHMARK_MAIN();
#else
#include <chrono>
#include <cstdio>

int main() {
    const Sample sample = prepareSample();
    constexpr int kRounds = 20000;
    std::size_t sink = 0;
    auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < kRounds; ++i) sink += readOne(sample.path);
    auto ns =
        std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start).count();
    std::printf("ReadSfoTail + iGB (%s): %.0f ns per file (%zu)\n",
                sample.real ? "real file" : "built file", ns / kRounds, sink % 10);
    return 0;
}
#endif
