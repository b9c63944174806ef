// Raw tile packets of a 5120 x 2880 picture: encoding and decoding an update with every tile
// changed and with a tenth of them changed, each beside memcpy of the same tile bytes. Encoding is
// measured in one call per picture and with its two stages overlapped from one picture to the
// next, as the Host driver runs them, also on the road's pictures (MORVANE_ROAD_PICTURES).
#include <benchmark/benchmark.h>

#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <functional>
#include <mutex>
#include <optional>
#include <random>
#include <thread>
#include <vector>

#include "platform/dispatch/clock.h"

#include "codec/tile_decoder.h"
#include "codec/tile_encoder.h"
#include "link/big_endian.h"
#include "tools/picture_files.h"

namespace {

using namespace morvane::codec;

constexpr std::int64_t width = 5120;
constexpr std::int64_t height = 2880;
constexpr std::size_t stride = width * 4;
constexpr std::int64_t tiles = 1800;
constexpr std::int64_t tileBytes = 32768;

// A desktop-like picture: flat areas with noisy rectangles (text, photos) scattered over it.
std::vector<std::uint8_t> desktop(std::uint32_t seed) {
    std::mt19937 random(seed);
    std::vector<std::uint8_t> picture(stride * height);
    const std::uint32_t background = random();
    for (std::size_t i = 0; i < picture.size(); i += 4)
        std::memcpy(&picture[i], &background, 4);
    for (int r = 0; r < 400; ++r) {
        const std::int64_t x = random() % (width - 200), y = random() % (height - 100);
        for (std::int64_t row = y; row < y + 100; ++row) {
            for (std::int64_t c = x * 4; c < (x + 200) * 4; ++c) {
                picture[row * stride + c] = static_cast<std::uint8_t>(random() & 0x3F);
            }
        }
    }
    return picture;
}

// Changes the first pixel of every tile t with t % step == 0 (every tile for step 1).
void touchTiles(std::vector<std::uint8_t>& picture, int step) {
    for (std::int64_t t = 0; t < tiles; t += step) {
        const std::int64_t x = t % 40 * 128, y = t / 40 * 64;
        picture[y * stride + x * 4] ^= 0xFF;
    }
}

int stepFor(std::int64_t changedPercent) {
    return changedPercent == 100 ? 1 : 10;
}

void encodeRawTiles(benchmark::State& state) {
    const int step = stepFor(state.range(0));
    std::vector<std::uint8_t> pictures[2] = {desktop(1), desktop(1)};
    touchTiles(pictures[1], step);
    TileEncoder encoder;
    std::uint64_t id = 1;
    encoder.encode(pictures[0].data(), stride, width, height, id++);
    std::int64_t listed = 0;
    double scanMilliseconds = 0, encodeMilliseconds = 0;
    for (auto _ : state) {
        auto encoded = encoder.encode(pictures[id % 2].data(), stride, width, height, id);
        ++id;
        listed = encoded ? encoded->count : 0;
        if (encoded) {
            scanMilliseconds += encoded->scanMilliseconds;
            encodeMilliseconds += encoded->encodeMilliseconds;
        }
        benchmark::DoNotOptimize(encoded);
        // As the Host driver does: the packet sent lends its memory to the next one.
        if (encoded) encoder.reusePacket(std::move(encoded->packet));
    }
    state.counters["tiles"] = static_cast<double>(listed);
    state.counters["scan_ms"] = scanMilliseconds / static_cast<double>(state.iterations());
    state.counters["encode_ms"] = encodeMilliseconds / static_cast<double>(state.iterations());
    state.SetBytesProcessed(state.iterations() * listed * tileBytes);
}

// Runs one piece of work at a time on a thread of its own, as a stage's queue does.
class StageThread {
  public:
    StageThread() : thread_([this] { run(); }) {}
    ~StageThread() {
        {
            std::lock_guard lock(mutex_);
            stopping_ = true;
        }
        changed_.notify_all();
        thread_.join();
    }
    void start(std::function<void()> work) {
        {
            std::lock_guard lock(mutex_);
            work_ = std::move(work);
        }
        changed_.notify_all();
    }
    void wait() {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [this] { return !work_; });
    }

  private:
    void run() {
        std::unique_lock lock(mutex_);
        while (true) {
            changed_.wait(lock, [this] { return stopping_ || work_; });
            if (!work_) return;
            lock.unlock();
            work_();
            lock.lock();
            work_ = nullptr;
            changed_.notify_all();
        }
    }
    std::mutex mutex_;
    std::condition_variable changed_;
    std::function<void()> work_;
    bool stopping_ = false;
    std::thread thread_;
};

double processCpuMilliseconds() {
    timespec now{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) * 1e3 + static_cast<double>(now.tv_nsec) / 1e6;
}

double millisecondsSince(std::uint64_t start) {
    return static_cast<double>(morvane::platform::dispatch::uptimeNanoseconds() - start) / 1e6;
}

// One picture per iteration with the stages overlapped: picture N + 1 is gathered on a thread of
// its own while the tiles of picture N are packed on this one, the pictures taken in a cycle,
// copied or lent to the encoder (`lending`: 0 copied, 1 lent, 2 lent with the next one announced,
// as the Host driver lends its picture files). Also gives the mean time of each stage while the
// other runs beside it, and the processor time of every thread per picture.
void pipelined(benchmark::State& state, const std::vector<const std::uint8_t*>& pictures, int lending) {
    TileEncoder encoder;
    StageThread gathering;
    const auto gather = [&](std::uint64_t frame) {
        const std::uint8_t* picture = pictures[frame % pictures.size()];
        const std::uint8_t* next = pictures[(frame + 1) % pictures.size()];
        return lending > 0
                   ? encoder.gatherLent(picture, stride, width, height, frame, lending > 1 ? next : nullptr)
                   : encoder.gather(picture, stride, width, height, frame);
    };
    std::uint64_t id = 1;
    encoder.pack(*gather(id++));
    std::optional<GatheredTiles> next = gather(id++);
    double gatherMilliseconds = 0, packMilliseconds = 0;
    std::int64_t listed = 0;
    const double cpuStart = processCpuMilliseconds();
    for (auto _ : state) {
        std::optional<GatheredTiles> current = std::move(next);
        gathering.start([&, frame = id] {
            const std::uint64_t start = morvane::platform::dispatch::uptimeNanoseconds();
            next = gather(frame);
            gatherMilliseconds += millisecondsSince(start);
        });
        ++id;
        const std::uint64_t start = morvane::platform::dispatch::uptimeNanoseconds();
        EncodedTiles encoded = encoder.pack(*current);
        packMilliseconds += millisecondsSince(start);
        listed = encoded.count;
        benchmark::DoNotOptimize(encoded.packet.data());
        encoder.reusePacket(std::move(encoded.packet));
        gathering.wait();
        encoder.reuseStore(std::move(*current));
        if (!next) {
            state.SkipWithError("a picture equals the one before");
            break;
        }
    }
    const auto iterations = static_cast<double>(state.iterations());
    state.counters["tiles"] = static_cast<double>(listed);
    state.counters["gather_ms"] = gatherMilliseconds / iterations;
    state.counters["pack_ms"] = packMilliseconds / iterations;
    // What the encoder takes from the rest of the road.
    state.counters["cpu_ms"] = (processCpuMilliseconds() - cpuStart) / iterations;
    state.SetBytesProcessed(state.iterations() * listed * tileBytes);
}

void encodeRawTilesPipelined(benchmark::State& state) {
    std::vector<std::uint8_t> pictures[2] = {desktop(1), desktop(1)};
    touchTiles(pictures[1], stepFor(state.range(0)));
    pipelined(state, {pictures[0].data(), pictures[1].data()}, 0);
}

// The road's own pictures (bench/road.sh makes them): the 5120 x 2880 raw BGRA files of the folder
// named by MORVANE_ROAD_PICTURES, in name order, held as the Host driver holds them.
void encodeRoadPictures(benchmark::State& state) {
    const char* folder = std::getenv("MORVANE_ROAD_PICTURES");
    if (folder == nullptr) {
        state.SkipWithError("set MORVANE_ROAD_PICTURES to a folder of 5120 x 2880 pictures");
        return;
    }
    morvane::tools::PictureFiles files(folder, width, height);
    std::vector<const std::uint8_t*> pictures;
    for (std::size_t i = 0; i < files.count(); ++i)
        pictures.push_back(files.next());
    if (pictures.size() < 2) {
        state.SkipWithError("fewer than two pictures");
        return;
    }
    pipelined(state, pictures, static_cast<int>(state.range(0)));
}

void decodeRawTiles(benchmark::State& state) {
    const int step = stepFor(state.range(0));
    const bool compressed = state.range(1) != 0;
    std::vector<std::uint8_t> pictures[2] = {desktop(2), desktop(2)};
    if (!compressed) {
        std::mt19937 random(3);
        for (auto& byte : pictures[0])
            byte = static_cast<std::uint8_t>(random());
        pictures[1] = pictures[0];
    }
    touchTiles(pictures[1], step);
    TileEncoder encoder;
    TileDecoder decoder;
    auto first = encoder.encode(pictures[0].data(), stride, width, height, 1);
    decoder.decode(first->packet);
    auto update = encoder.encode(pictures[1].data(), stride, width, height, 2);
    std::vector<std::uint8_t>& packet = update->packet;
    const bool isCompressed = (packet[7] & 2) != 0;
    if (isCompressed != compressed) state.SkipWithError("payload form differs from the one asked for");
    std::uint64_t id = 2;
    for (auto _ : state) {
        morvane::link::writeBigEndian64(packet.data() + 16, id++);
        auto decoded = decoder.decode(packet);
        benchmark::DoNotOptimize(decoded.storage->pointer());
    }
    state.counters["tiles"] = static_cast<double>(update->count);
    state.counters["packetMB"] = static_cast<double>(packet.size()) / 1e6;
    state.SetBytesProcessed(state.iterations() * update->count * tileBytes);
}

// The limit: copying the same tile bytes once.
void memcpyTileBytes(benchmark::State& state) {
    const std::int64_t count = (tiles + stepFor(state.range(0)) - 1) / stepFor(state.range(0));
    std::vector<std::uint8_t> source(count * tileBytes, 1), destination(count * tileBytes, 2);
    for (auto _ : state) {
        std::memcpy(destination.data(), source.data(), source.size());
        benchmark::ClobberMemory();
    }
    state.counters["tiles"] = static_cast<double>(count);
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(source.size()));
}

BENCHMARK(encodeRawTiles)
    ->ArgName("changed%")
    ->Arg(100)
    ->Arg(10)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(encodeRawTilesPipelined)
    ->ArgName("changed%")
    ->Arg(100)
    ->Arg(10)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(encodeRoadPictures)
    ->ArgName("lending")
    ->Arg(0)
    ->Arg(1)
    ->Arg(2)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(decodeRawTiles)
    ->ArgNames({"changed%", "lz4"})
    ->Args({100, 1})
    ->Args({10, 1})
    ->Args({100, 0})
    ->Args({10, 0})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(memcpyTileBytes)
    ->ArgName("changed%")
    ->Arg(100)
    ->Arg(10)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
