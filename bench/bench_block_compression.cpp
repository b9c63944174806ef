// Chunked block compression of a 32 MiB desktop-like palette-block payload: compression and
// expansion with 1 and 4 workers, each beside liblz4 alone (one plain block, one thread) on the
// same bytes, and memcpy of them, which bounds expansion where memory is slow.
#include <benchmark/benchmark.h>
#include <lz4.h>

#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <vector>

#include "codec/block_compression_workspace.h"
#include "tests/codec/block_data_fixture.h"

namespace {

using namespace morvane::codec;

// 33,554,432 bytes, which fits the int sizes that the LZ4 calls below take.
constexpr std::size_t payloadBytes = 32 * 1024 * 1024;

// Built on the first call and then shared, so every benchmark works on identical bytes. Callers
// fetch it before their loops, which keeps its making out of the timings.
const std::vector<std::uint8_t>& payload() {
    static const std::vector<std::uint8_t> bytes = testing::desktopLikeData(payloadBytes, 1);
    return bytes;
}

// Throughput counts the uncompressed bytes in both directions, so compression, expansion and
// memcpy can be compared directly. The ratio is stored size over payload size: 8 MiB stored for
// the 32 MiB would give 0.25.
void report(benchmark::State& state, std::size_t stored) {
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * payloadBytes));
    state.counters["ratio"] = static_cast<double>(stored) / static_cast<double>(payloadBytes);
}

void chunkedCompression(benchmark::State& state) {
    const auto& source = payload();
    // The argument is the number of workers. The workspace is made once outside the loop, so
    // setting it up is not timed.
    BlockCompressionWorkspace workspace(state.range(0));
    std::size_t stored = 0;
    for (auto _ : state) {
        BlockPayload result =
            workspace.encode(source.data(), static_cast<std::int64_t>(source.size()), false);
        stored = result.byteCount();
        benchmark::DoNotOptimize(result.regions.data());
    }
    report(state, stored);
}

void chunkedExpansion(benchmark::State& state) {
    const auto& source = payload();
    // Always four workers, whatever the argument, since this encoding only prepares the input and
    // is not timed.
    BlockCompressionWorkspace encoder(4);
    std::vector<std::uint8_t> stored;
    BlockPayload result = encoder.encode(source.data(), static_cast<std::int64_t>(source.size()), false);
    result.append(stored);
    BlockCompressionWorkspace workspace(state.range(0));
    // Filling the vector with zeros touches its pages beforehand, so the first timed pass does not
    // pay for mapping them.
    std::vector<std::uint8_t> out(source.size());
    for (auto _ : state) {
        // The decoder needs the flags from the encoding as well as the bytes, so result has to
        // outlive the loop.
        workspace.decode(stored.data(), static_cast<std::int64_t>(stored.size()),
                         static_cast<std::int64_t>(out.size()), result.flags, out.data());
        benchmark::DoNotOptimize(out.data());
    }
    // Compared once after the loop, outside the timing, so it checks what the last pass left in
    // the buffer.
    if (out != source) throw std::runtime_error("expansion differs");
    report(state, stored.size());
}

void lz4AloneCompression(benchmark::State& state) {
    const auto& source = payload();
    // With room for the worst case, LZ4_compress_default can't fail for lack of space, even on
    // data that does not shrink.
    std::vector<char> out(static_cast<std::size_t>(LZ4_compressBound(static_cast<int>(source.size()))));
    int stored = 0;
    for (auto _ : state) {
        stored = LZ4_compress_default(reinterpret_cast<const char*>(source.data()), out.data(),
                                      static_cast<int>(source.size()), static_cast<int>(out.size()));
        benchmark::DoNotOptimize(out.data());
    }
    report(state, static_cast<std::size_t>(stored));
}

void lz4AloneExpansion(benchmark::State& state) {
    const auto& source = payload();
    std::vector<char> compressed(
        static_cast<std::size_t>(LZ4_compressBound(static_cast<int>(source.size()))));
    const int stored =
        LZ4_compress_default(reinterpret_cast<const char*>(source.data()), compressed.data(),
                             static_cast<int>(source.size()), static_cast<int>(compressed.size()));
    std::vector<char> out(source.size());
    for (auto _ : state) {
        const int written =
            LZ4_decompress_safe(compressed.data(), out.data(), stored, static_cast<int>(out.size()));
        // Checks the length only, which costs next to nothing inside the timed loop. A negative
        // result, LZ4's sign of malformed input, fails it too.
        if (written != static_cast<int>(source.size())) throw std::runtime_error("expansion differs");
        benchmark::DoNotOptimize(out.data());
    }
    report(state, static_cast<std::size_t>(stored));
}

void memcpyAlone(benchmark::State& state) {
    const auto& source = payload();
    std::vector<std::uint8_t> out(source.size());
    for (auto _ : state) {
        std::memcpy(out.data(), source.data(), source.size());
        benchmark::DoNotOptimize(out.data());
    }
    // Nothing is compressed, so the ratio is 1.
    report(state, source.size());
}

// Arg is the worker count. Wall time is needed because the main thread's CPU time would leave out
// work done on other threads; the single-threaded runs use it too, to stay comparable.
BENCHMARK(chunkedCompression)->Arg(1)->Arg(4)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(lz4AloneCompression)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(chunkedExpansion)->Arg(1)->Arg(4)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(lz4AloneExpansion)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(memcpyAlone)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
