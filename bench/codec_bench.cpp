// Codec throughput over 64 KiB of pseudo-random bytes, and the reading of a long command.
#include "exchange/Staging.h"
#include "exchange/func.h"

#include <benchmark/benchmark.h>
#include <random>

namespace {

std::string RandomBytes(std::size_t n) {
    // The fixed seed gives the same bytes on every run, so figures from different runs compare
    // like with like.
    std::mt19937 generator(12345);
    std::string bytes(n, '\0');
    for (auto& b : bytes)
        b = static_cast<char>(generator() & 0xFF);
    return bytes;
}

const std::string kBytes = RandomBytes(64 * 1024);
// Must stay below kBytes: within one file, globals are initialised in the order they are defined.
const std::string kHex = func::StripSpaces(func::BytesToHex(kBytes));

void BM_Crc16(benchmark::State& state) {
    // DoNotOptimize keeps the unused result alive, so the compiler cannot drop the call being
    // timed.
    for (auto _ : state)
        benchmark::DoNotOptimize(func::Crc16(kBytes, static_cast<std::int32_t>(kBytes.size())));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kBytes.size()));
}
BENCHMARK(BM_Crc16);

void BM_HexToBytes(benchmark::State& state) {
    for (auto _ : state)
        benchmark::DoNotOptimize(func::HexToBytes(kHex));
    // Counts decoded bytes, not hex characters read, so this rate compares directly with
    // BM_BytesToHex.
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kBytes.size()));
}
BENCHMARK(BM_HexToBytes);

void BM_BytesToHex(benchmark::State& state) {
    // Times the encoder alone, without the StripSpaces pass used for kHex.
    for (auto _ : state)
        benchmark::DoNotOptimize(func::BytesToHex(kBytes));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kBytes.size()));
}
BENCHMARK(BM_BytesToHex);

} // namespace

// A quoted command of N \x41 escapes (65,535 is the longest command one send can carry), as
// staging and each send read it: the cost must grow with N, not with its square.
static void BM_EscapedCommand(benchmark::State& state) {
    std::string text = "\"";
    for (std::int64_t i = 0; i < state.range(0); ++i)
        text += "\\x41";
    text += '"';
    for (auto _ : state)
        benchmark::DoNotOptimize(Staging::BytesToSend(text));
    state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_EscapedCommand)
    ->Arg(5000)
    ->Arg(20000)
    ->Arg(65535)
    ->Unit(benchmark::kMillisecond)
    ->Complexity();
