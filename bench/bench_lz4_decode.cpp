// Expanding the LZ4 payload of a full 5120 x 2880 raw tile update, serially and on the parallel
// loop: desktop pictures as the Host's parallel encoder writes them, the same data as one fully
// linked stream (every block may copy from the one before, so the parallel decoder finishes most
// of it in order), and noise, which travels as stored blocks. Beside them, memcpy of the same
// bytes, the limit.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include "bench/desktop_pictures.h"
#include "platform/compression/lz4_stream.h"
#include "platform/compression/parallel_lz4_decoder.h"
#include "platform/compression/parallel_lz4_encoder.h"

namespace {

using namespace morvane;
using platform::compression::Lz4Stream;
using platform::compression::ParallelLz4Decoder;
using platform::compression::ParallelLz4Encoder;

constexpr std::int64_t width = 5120;
constexpr std::int64_t height = 2880;
constexpr std::int64_t tileWidth = 128;
constexpr std::int64_t tileHeight = 64;
// 128 x 64 pixels at 4 bytes each. The 40 x 45 grid of such tiles holds 58,982,400 bytes, exactly
// the size of the picture.
constexpr std::size_t tileBytes = 32'768;

// The values index payloadNames and the fixture array and bound the DenseRange registrations, so
// they must stay contiguous from 0 and in step with all three.
enum Payload : int { desktopRuns = 0, desktopLinked = 1, noise = 2 };
constexpr const char* payloadNames[] = {"desktop, runs", "desktop, linked", "noise, stored"};

// The raw tile data of every tile of a picture, tile by tile, row by row within a tile.
std::vector<std::uint8_t> tileData(const std::vector<std::uint8_t>& picture) {
    const std::int64_t columns = width / tileWidth, rows = height / tileHeight;
    std::vector<std::uint8_t> data(static_cast<std::size_t>(columns * rows) * tileBytes);
    std::uint8_t* out = data.data();
    for (std::int64_t ty = 0; ty < rows; ++ty) {
        for (std::int64_t tx = 0; tx < columns; ++tx) {
            // The output pointer moves on by one 512-byte tile row each time and is never reset,
            // which packs the tiles back to back.
            for (std::int64_t r = 0; r < tileHeight; ++r, out += tileWidth * 4) {
                // Byte offset of one tile row in the picture. For ty = 1, tx = 2, r = 3 it is ((64
                // + 3) * 5120 + 256) * 4 = 1,373,184.
                const std::size_t at =
                    static_cast<std::size_t>(((ty * tileHeight + r) * width + tx * tileWidth) * 4);
                std::memcpy(out, picture.data() + at, tileWidth * 4);
            }
        }
    }
    return data;
}

struct Fixture {
    std::vector<std::uint8_t> data;
    std::vector<std::uint8_t> stream;
};

// Builds each payload on first use and keeps it for the life of the process, so the serial and
// parallel runs decode the same stream. Non-empty data marks an entry as built. Filling takes no
// lock, which holds while the benchmarks run on a single thread.
Fixture& fixture(int payload) {
    static Fixture fixtures[3];
    Fixture& f = fixtures[payload];
    if (!f.data.empty()) return f;
    if (payload == noise) {
        f.data.resize(static_cast<std::size_t>(width * height * 4));
        std::mt19937 random(3);
        for (auto& byte : f.data)
            byte = static_cast<std::uint8_t>(random());
    } else {
        f.data = tileData(bench::desktopPicture(width, height, 1));
    }
    // Leaves room for data that does not compress: 58,982,400 bytes get 921,600 + 1024 extra. Both
    // branches then shrink the stream to its real length.
    f.stream.resize(f.data.size() + f.data.size() / 64 + 1024);
    if (payload == desktopLinked) {
        f.stream.resize(Lz4Stream::encode(f.stream.data(), f.stream.size(), f.data.data(), f.data.size()));
    } else {
        ParallelLz4Encoder encoder;
        std::vector<std::uint8_t> scratch(ParallelLz4Encoder::scratchBytes(f.data.size()));
        // The encoder works in two steps: compress leaves its result in scratch and returns the
        // stream's length, then write puts the stream together. So scratch must outlive write, and
        // the resize has to come between them.
        f.stream.resize(
            encoder.compress(f.data.data(), f.data.size(), scratch.data(), scratch.size(), f.stream.size()));
        encoder.write(f.stream.data());
    }
    return f;
}

template <typename Decode>
void run(benchmark::State& state, Decode decode) {
    Fixture& f = fixture(static_cast<int>(state.range(0)));
    std::vector<std::uint8_t> output(f.data.size());
    for (auto _ : state) {
        // Only the returned length is checked inside the loop, as it costs next to nothing. The
        // full comparison waits until timing is over and covers the last iteration's output.
        if (decode(output.data(), output.size(), f.stream.data(), f.stream.size()) != output.size()) {
            state.SkipWithError("the stream did not expand to its data");
            return;
        }
        benchmark::ClobberMemory();
    }
    if (output != f.data) state.SkipWithError("the output differs from the data");
    state.SetLabel(payloadNames[state.range(0)]);
    state.counters["streamMB"] = static_cast<double>(f.stream.size()) / 1e6;
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * f.data.size()));
}

void serialDecode(benchmark::State& state) {
    run(state, [](std::uint8_t* d, std::size_t c, const std::uint8_t* s, std::size_t n) {
        return Lz4Stream::decode(d, c, s, n);
    });
}

void parallelDecode(benchmark::State& state) {
    // Lives outside the timed loop, so one decoder serves every iteration and its construction is
    // not measured.
    ParallelLz4Decoder decoder;
    run(state, [&](std::uint8_t* d, std::size_t c, const std::uint8_t* s, std::size_t n) {
        return decoder.decode(d, c, s, n);
    });
}

void memcpyData(benchmark::State& state) {
    // The noise data is as large as the tile data of the desktop payloads, so this one copy serves
    // as the limit for all three.
    const Fixture& f = fixture(noise);
    std::vector<std::uint8_t> output(f.data.size());
    for (auto _ : state) {
        std::memcpy(output.data(), f.data.data(), output.size());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * f.data.size()));
}

}  // namespace

// DenseRange includes both ends, so each decoder runs with payloads 0, 1 and 2.
BENCHMARK(serialDecode)->DenseRange(desktopRuns, noise)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(parallelDecode)->DenseRange(desktopRuns, noise)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(memcpyData)->Unit(benchmark::kMillisecond)->UseRealTime();

BENCHMARK_MAIN();
