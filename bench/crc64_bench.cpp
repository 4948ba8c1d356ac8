// korva_crc64 against a plain byte-wise table CRC (the textbook form) over the same buffer.
// Checks first that both agree at every length 0-256 and every alignment 0-7, then prints GB/s
// of each. The goal is at least 1 GB/s for korva_crc64.
#include <mivora/MivoraEventManager.h>

#include <benchmark/benchmark.h>

#include <array>
#include <cstdio>
#include <random>
#include <vector>

#include "support/BenchReporter.h"
#include "support/BenchSummary.h"

namespace {

constexpr size_t kBytes = 16 << 20;

// Built once, on the first call. Bits are taken lowest first: each of the eight steps shifts right
// and XORs in the constant when the bit shifted out was 1. Entry 128, for example, shifts down to
// 1 in seven steps, and the eighth leaves the constant itself.
const std::array<uint64_t, 256>& byteTable() {
    static const auto table = [] {
        std::array<uint64_t, 256> t{};
        for (uint64_t b = 0; b < 256; ++b) {
            uint64_t c = b;
            for (int i = 0; i < 8; ++i) c = (c & 1) ? (c >> 1) ^ 0x95AC9329AC4BC9B5ULL : c >> 1;
            t[b] = c;
        }
        return t;
    }();
    return table;
}

// Applies no inversion before or after the loop, so a length of 0 returns `crc` unchanged and a
// result can seed the next chunk.
uint64_t byteWise(uint64_t crc, const unsigned char* p, size_t n) {
    const auto& t = byteTable();
    while (n--) crc = t[(crc ^ *p++) & 0xFF] ^ (crc >> 8);
    return crc;
}

const std::vector<unsigned char>& data() {
    static const auto d = [] {
        // The 8 spare bytes keep a full kBytes readable from any start offset up to 7.
        std::vector<unsigned char> v(kBytes + 8);
        std::mt19937_64 rng(1);
        for (auto& b : v) b = static_cast<unsigned char>(rng());
        return v;
    }();
    return d;
}

void BM_KorvaCrc64(benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(korva_crc64(0, data().data(), kBytes));
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kBytes));
}
BENCHMARK(BM_KorvaCrc64)->Unit(benchmark::kMillisecond);

void BM_ByteWiseCrc64(benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(byteWise(0, data().data(), kBytes));
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kBytes));
}
BENCHMARK(BM_ByteWiseCrc64)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    // The length doubles as the starting CRC, so non-zero seeds are compared too. This loop also
    // makes the first calls to data() and byteTable(), which keeps their set-up out of the
    // timings.
    for (size_t align = 0; align < 8; ++align)
        for (size_t len = 0; len <= 256; ++len)
            if (korva_crc64(len, data().data() + align, len) != byteWise(len, data().data() + align, len)) {
                std::printf("MISMATCH at alignment %zu length %zu\n", align, len);
                return 1;
            }
    std::printf("korva_crc64 equals the byte-wise reference at every length 0-256 and alignment 0-7\n");
    mivora::test::TimeKeepingReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    const double ours = reporter.time("BM_KorvaCrc64"), ref = reporter.time("BM_ByteWiseCrc64");
    if (ours > 0 && ref > 0) {
        // Times are in milliseconds, and bytes / (ms * 1e6) is bytes per nanosecond, or GB/s:
        // 16777216 bytes in 8 ms give 2.10.
        std::printf("\nkorva_crc64 %.2f GB/s, byte-wise table %.2f GB/s (goal >= 1 GB/s)\n", kBytes / (ours * 1e6),
                    kBytes / (ref * 1e6));
    }
    // Needs only korva_crc64's time, and is measured against the fixed 1.0 goal rather than the
    // table's speed.
    if (ours > 0) mivora::test::BenchLine("crc64", kBytes / (ours * 1e6), 1.0, "GB/s", kBytes / (ours * 1e6), ">=", 1.0).print();
    benchmark::Shutdown();
    return 0;
}
