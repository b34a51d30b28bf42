// DedupRecords of a long conversion record (a million lines, many repeats).
#include <filesystem>
#include <string>

#include "services/records.h"
#include "services/text_file.h"

namespace {

// The constructor writes the input file and the destructor removes it and the copy, so building
// the data stays out of the timing as long as the object exists before the clock starts.
struct Record {
    std::string path, copy;
    Record() {
        auto dir = std::filesystem::temp_directory_path();
        path = (dir / "kestrow_records_bench.txt").string();
        copy = (dir / "kestrow_records_bench_copy.txt").string();
        std::string text;
        for (int i = 0; i < 1000000; ++i)
            text += "PCSE" + std::to_string(10000 + i % 300000) + " = 中文游戏 Game Title\r\n";
        kestrow::textfile::writeText(path, text);
    }
    ~Record() {
        // With an error_code, remove reports failure without throwing; an exception leaving a
        // destructor would end the process.
        std::error_code ec;
        std::filesystem::remove(path, ec);
        std::filesystem::remove(copy, ec);
    }
};

}  // namespace

#if __has_include(<benchmark/benchmark.h>)
#include <benchmark/benchmark.h>

static void BM_DedupMillionLines(benchmark::State& state) {
    // Static, because the library may call this function several times while it settles on an
    // iteration count.
    static const Record record;
    for (auto _ : state) kestrow::records::DedupRecords(record.path, record.copy);
}
BENCHMARK(BM_DedupMillionLines)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
#else
#include <chrono>
#include <cstdio>

int main() {
    const Record record;
    auto start = std::chrono::steady_clock::now();
    kestrow::records::DedupRecords(record.path, record.copy);
    auto ms =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    std::printf("DedupRecords, 1,000,000 lines: %.0f ms\n", ms);
    return 0;
}
#endif
