// GPU paths of a whole 5120 x 2880 update on the machine's GPU (lavapipe where there is none):
// rebuilding a palette-block update into the picture texture, and uploading a BC7 update into a
// BC7 texture, each with commit and wait, beside memcpy of the same bytes. Then the sending side's
// GPU encoders, one frame in which every tile changed per iteration, beside memcpy of the frame.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include "bench/desktop_pictures.h"
#include "codec/block_decoder.h"
#include "codec/gpu_block_encoder.h"
#include "codec/gpu_block_renderer.h"
#include "codec/gpu_check.h"
#include "codec/gpu_texture_encoder.h"
#include "codec/gpu_texture_renderer.h"
#include "codec/tile_storage.h"
#include "codec/tile_update.h"
#include "platform/gpu/buffer.h"
#include "platform/gpu/command_buffer.h"
#include "platform/gpu/command_queue.h"
#include "platform/gpu/device.h"
#include "platform/gpu/texture.h"

namespace {

using namespace morvane::codec;
namespace gpu = morvane::platform::gpu;

constexpr std::int64_t width = 5120;
constexpr std::int64_t height = 2880;
// 40 columns by 45 rows of 128 x 64 tiles make 1800. The count is not derived from width and
// height, so it has to change together with them: both update builders below list the tiles 0 to
// 1799 from it.
constexpr std::uint32_t tiles = 1800;

// A full palette-block update of the self-test's picture, which holds every block mode.
TileUpdate paletteUpdate(BlockDecoder& decoder) {
    // Builds the whole packet on the CPU and decodes it once, so the benchmarks start from a
    // finished update. The decoder comes from the caller, and both callers keep it alive for as
    // long as they use the update.
    const auto picture = GPUCheck::firstFrame(width, height);
    std::vector<std::uint32_t> all(tiles);
    for (std::uint32_t t = 0; t < tiles; ++t)
        all[t] = t;
    return decoder.decode(GPUCheck::referencePacket(picture, width, height, all, 1, false));
}

// Fills a full BC7 update with pseudo-random words instead of encoding a picture. The fixed seed
// gives the same bytes in every run, so the upload and its memcpy counterpart move identical data.
TileUpdate bc7Update() {
    auto storage = TileStorage::create(std::int64_t{tiles} * tileBytes(DesktopTextureFormat::bc7));
    std::mt19937 random(7);
    auto* words = reinterpret_cast<std::uint32_t*>(storage->pointer());
    // Runs over the storage's capacity, not the size asked for, because overStorage later wraps
    // the whole capacity. Writing here also touches the memory before anything is timed.
    for (std::int64_t i = 0; i < storage->capacity() / 4; ++i)
        words[i] = random();
    // Tile indices are 16 bits wide here, unlike the 32-bit list given to referencePacket; the
    // highest, 1799, fits.
    std::vector<std::uint16_t> all(tiles);
    for (std::uint32_t t = 0; t < tiles; ++t)
        all[t] = static_cast<std::uint16_t>(t);
    return TileUpdate(1, width, height, true, std::move(all), storage, std::nullopt,
                      DesktopTextureFormat::bc7);
}

// Spans the storage's full capacity and hands over the storage itself with the pointer, so that
// the memory's owner travels with the buffer. Callers also declare the update before the buffer,
// so it is destroyed after it.
std::shared_ptr<gpu::Buffer> overStorage(gpu::Device& device, const TileUpdate& update) {
    return device.makeBuffer(update.storage->pointer(), static_cast<std::size_t>(update.storage->capacity()),
                             update.storage);
}

// Both targets have the full picture size and differ only in format and usage. Being GPU-private,
// they get their contents through recorded commands. The rebuild asks for shader write access as
// well, while the BC7 upload asks only for reading.
std::shared_ptr<gpu::Texture> picture(gpu::Device& device, gpu::PixelFormat format, std::uint32_t usage) {
    gpu::TextureDescriptor descriptor;
    descriptor.pixelFormat = format;
    descriptor.width = width;
    descriptor.height = height;
    descriptor.storageMode = gpu::StorageMode::gpuPrivate;
    descriptor.usage = usage;
    return device.makeTexture(descriptor);
}

// Finds how many bytes of the storage the update really uses, which can be less than its capacity.
// The last two table entries are added and counted as 32-bit words: 1000 and 200 would give 1200
// words, or 4800 bytes. The update must carry block metadata with at least two entries, since
// neither is checked.
std::size_t paletteBytes(const TileUpdate& update) {
    const auto& table = *update.blockMetadata;
    // Widening the first entry makes the whole sum and product run in size_t, so a large update
    // does not wrap in a narrower type.
    return (std::size_t{table[table.size() - 2]} + table[table.size() - 1]) * 4;
}

// Times one command buffer per iteration, recorded by `record`, committed and waited for. One pass
// before timing: the first compiles the pipeline and faults the buffers in. False after an error.
template <typename Record>
bool timeCommands(benchmark::State& state, gpu::Device& device, Record record) {
    auto queue = device.makeCommandQueue();
    // Each pass records into a fresh command buffer from the one queue. The error is read only
    // after the wait, when the outcome is settled, and the wait also means passes never overlap,
    // so an iteration measures full latency and not pipelined throughput.
    auto pass = [&] {
        auto command = queue->makeCommandBuffer();
        record(*command);
        command->commit();
        command->waitUntilCompleted();
        if (command->error()) state.SkipWithError(command->error()->what());
        return !command->error();
    };
    // Leaving before the loop, or out of its middle below, is allowed by the benchmark library
    // only because the failed pass has already called SkipWithError.
    if (!pass()) return false;
    for (auto _ : state) {
        if (!pass()) return false;
    }
    state.SetLabel(device.name());
    return true;
}

// Times memcpy of `bytes` bytes of `source` into a buffer of its own.
void timeMemcpy(benchmark::State& state, const std::uint8_t* source, std::size_t bytes) {
    // The vector is zero-filled on construction, so its pages are already mapped in and the first
    // timed copy does not pay for page faults.
    std::vector<std::uint8_t> target(bytes);
    for (auto _ : state) {
        std::memcpy(target.data(), source, bytes);
        // Nothing reads the target afterwards. These two calls make the compiler treat the copied
        // bytes as observed, so it cannot drop the memcpy.
        benchmark::DoNotOptimize(target.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
}

void BM_RebuildPaletteUpdate5K(benchmark::State& state) {
    auto device = gpu::Device::systemDefault();
    if (!device) return state.SkipWithError("no GPU device");
    BlockDecoder decoder;
    const TileUpdate update = paletteUpdate(decoder);
    auto input = overStorage(*device, update);
    auto output = picture(*device, gpu::PixelFormat::bgra8Unorm,
                          gpu::textureUsageShaderRead | gpu::textureUsageShaderWrite);
    GPUBlockRenderer renderer(device);
    // The lambda captures by reference, which is fine because timeCommands waits for every command
    // buffer before it returns, while the update, buffers and renderer are still in scope.
    if (!timeCommands(state, *device, [&](gpu::CommandBuffer& command) {
            renderer.encode(command, input, *update.blockMetadata, output);
        }))
        return;
    // Counts the same bytes as BM_MemcpyPaletteUpdate5K copies, not the size of the rebuilt
    // picture, so the two rates can be compared directly.
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * paletteBytes(update)));
}
// Wall time is what counts here: the calling thread mostly sleeps in the wait, so its CPU time
// would hide the GPU's work.
BENCHMARK(BM_RebuildPaletteUpdate5K)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_MemcpyPaletteUpdate5K(benchmark::State& state) {
    BlockDecoder decoder;
    const TileUpdate update = paletteUpdate(decoder);
    timeMemcpy(state, update.storage->pointer(), paletteBytes(update));
}
BENCHMARK(BM_MemcpyPaletteUpdate5K)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_UploadBC7Update5K(benchmark::State& state) {
    auto device = gpu::Device::systemDefault();
    if (!device) return state.SkipWithError("no GPU device");
    // Checked before the update and the texture are made, so a device without BC formats is
    // reported as skipped and not as a failed upload.
    if (!device->supportsBCTextureCompression()) return state.SkipWithError("no BC textures");
    const TileUpdate update = bc7Update();
    auto input = overStorage(*device, update);
    auto texture = picture(*device, gpu::PixelFormat::bc7RgbaUnorm, gpu::textureUsageShaderRead);
    if (!timeCommands(state, *device, [&](gpu::CommandBuffer& command) {
            GPUTextureRenderer::upload(command, input, update, texture);
        }))
        return;
    state.SetBytesProcessed(state.iterations() * std::int64_t{tiles} * tileBytes(DesktopTextureFormat::bc7));
}
BENCHMARK(BM_UploadBC7Update5K)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_MemcpyBC7Update5K(benchmark::State& state) {
    const TileUpdate update = bc7Update();
    timeMemcpy(state, update.storage->pointer(),
               static_cast<std::size_t>(std::int64_t{tiles} * tileBytes(DesktopTextureFormat::bc7)));
}
BENCHMARK(BM_MemcpyBC7Update5K)->Unit(benchmark::kMillisecond)->UseRealTime();

// Two desktop pictures that differ in every tile, as shared textures the encoders read.
std::vector<std::shared_ptr<gpu::Texture>> capturedFrames(gpu::Device& device, std::int64_t w,
                                                          std::int64_t h) {
    std::vector<std::shared_ptr<gpu::Texture>> frames;
    for (std::uint32_t seed = 1; seed <= 2; ++seed) {
        const auto pixels = morvane::bench::desktopPicture(w, h, seed);
        gpu::TextureDescriptor descriptor;
        descriptor.pixelFormat = gpu::PixelFormat::bgra8Unorm;
        descriptor.width = static_cast<std::uint32_t>(w);
        descriptor.height = static_cast<std::uint32_t>(h);
        // Shared storage lets the CPU fill the texture directly through replace, without a command
        // buffer, unlike the GPU-private targets above.
        descriptor.storageMode = gpu::StorageMode::shared;
        descriptor.usage = gpu::textureUsageShaderRead;
        auto texture = device.makeTexture(descriptor);
        // An empty list stands for failure; encodeFrames recognises it by the size not being 2.
        if (!texture) return {};
        texture->replace({{0, 0, 0}, {descriptor.width, descriptor.height, 1}}, pixels.data(),
                         static_cast<std::size_t>(w * 4));
        frames.push_back(std::move(texture));
    }
    return frames;
}

// Encodes the two pictures in turn, so that after the first (full) frame every frame changes
// every tile; `encode(texture, id)` returns the encoder's optional EncodedTiles.
template <typename Encode>
void encodeFrames(benchmark::State& state, std::int64_t w, std::int64_t h, Encode encode) {
    auto device = gpu::Device::systemDefault();
    if (!device) return state.SkipWithError("no GPU device");
    const auto frames = capturedFrames(*device, w, h);
    if (frames.size() != 2) return state.SkipWithError("no picture textures");
    // Ids start at 1 and rise by one per encoded frame. The untimed call takes id 1 with frames[0]
    // and leaves id at 2.
    std::uint64_t id = 1;
    // Outside the timing: the encoder is made (its pipelines compiled) and the full first frame
    // makes its buffers of this size.
    if (!encode(device, frames[0], id++)) return state.SkipWithError("first frame not encoded");
    std::int64_t packetBytes = 0;
    for (auto _ : state) {
        // The id also picks the picture: id 2 gives index 1, id 3 gives index 0, and so on. The
        // first timed frame therefore already differs from the untimed one, and no picture is ever
        // sent twice in a row.
        const auto encoded = encode(device, frames[(id - 1) % 2], id);
        if (!encoded) return state.SkipWithError("a changed frame was not encoded");
        packetBytes += static_cast<std::int64_t>(encoded->packet.size());
        ++id;
    }
    // Throughput is measured in source pixels at 4 bytes each, 58,982,400 per 5120 x 2880 frame,
    // whatever the packet shrinks to. The packet size is reported separately as an average in
    // units of 10^6 bytes, leaving out the first full frame.
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * w * h * 4);
    state.counters["packet_MB"] =
        benchmark::Counter(static_cast<double>(packetBytes) / 1e6 / static_cast<double>(state.iterations()));
    state.SetLabel(device->name());
}

void BM_EncodePaletteBlocks(benchmark::State& state) {
    // Declared outside the lambda so that one encoder sees all frames in order. It is made on the
    // first call because the device only exists inside encodeFrames, and that call is the untimed
    // one.
    std::unique_ptr<GPUBlockEncoder> encoder;
    encodeFrames(state, state.range(0), state.range(1),
                 [&](const std::shared_ptr<gpu::Device>& device, const std::shared_ptr<gpu::Texture>& frame,
                     std::uint64_t id) {
                     if (!encoder) encoder = std::make_unique<GPUBlockEncoder>(device);
                     return encoder->encode(frame, id);
                 });
}
BENCHMARK(BM_EncodePaletteBlocks)
    ->ArgNames({"w", "h"})
    ->Args({2560, 1440})
    ->Args({width, height})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

void BM_EncodeTexture(benchmark::State& state) {
    // The third argument selects the format: 7 means BC7 and any other value, such as the
    // registered 1, means BC1.
    const auto format = state.range(2) == 7 ? DesktopTextureFormat::bc7 : DesktopTextureFormat::bc1;
    std::unique_ptr<GPUTextureEncoder> encoder;
    encodeFrames(state, state.range(0), state.range(1),
                 [&](const std::shared_ptr<gpu::Device>& device, const std::shared_ptr<gpu::Texture>& frame,
                     std::uint64_t id) {
                     if (!encoder) encoder = std::make_unique<GPUTextureEncoder>(device);
                     return encoder->encode(frame, id, format);
                 });
}
BENCHMARK(BM_EncodeTexture)
    ->ArgNames({"w", "h", "bc"})
    ->Args({2560, 1440, 1})
    ->Args({2560, 1440, 7})
    ->Args({width, height, 1})
    ->Args({width, height, 7})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

void BM_MemcpyFrame(benchmark::State& state) {
    // Built before timing starts, from the same generator and seed as the encoders' first picture.
    const auto source = morvane::bench::desktopPicture(state.range(0), state.range(1), 1);
    timeMemcpy(state, source.data(), source.size());
}
BENCHMARK(BM_MemcpyFrame)
    ->ArgNames({"w", "h"})
    ->Args({2560, 1440})
    ->Args({width, height})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
