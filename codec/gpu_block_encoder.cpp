/*
 * Turns a captured picture into one packet in three steps: a GPU pass, a gathering pass on the
 * processor, then compression and packet writing. The GPU and the processor hand data over through
 * shared buffers sized for one picture size, and the baseline texture doubles as the mark that
 * those buffers exist. That works only because each call waits for its GPU command before reading
 * them, and no second call may run meanwhile. A size change drops the whole set and makes the next
 * packet full.
 */
#include "codec/gpu_block_encoder.h"

#include <cstring>
#include <string>
#include <vector>

#include "codec/native/block_header.h"
#include "codec/native/tile_geometry.h"
#include "codec/picture_texture.h"
#include "link/big_endian.h"
#include "link/varno_error.h"
#include "platform/dispatch/clock.h"
#include "platform/gpu/blit_command_encoder.h"
#include "platform/gpu/buffer.h"
#include "platform/gpu/command_buffer.h"
#include "platform/gpu/command_queue.h"
#include "platform/gpu/compute_command_encoder.h"
#include "platform/gpu/compute_pipeline.h"
#include "platform/gpu/device.h"
#include "platform/gpu/function.h"
#include "platform/gpu/library.h"
#include "platform/gpu/texture.h"
#include "platform/gpu/texture_cache.h"
#include "platform/image/pixel_buffer.h"

namespace morvane::codec {

namespace gpu = platform::gpu;
using link::VarnoError;

namespace {

// Room for every tile in raw mode, the largest palette-block tile, so the kernel never runs out.
constexpr std::int64_t outputTileBytes = native::maximumTileWords * 4;

}  // namespace

GPUBlockEncoder::GPUBlockEncoder(std::shared_ptr<gpu::Device> device, std::string_view kernelSource)
    : device_(std::move(device)) {
    // The queue is made only when there is a device, so a null device ends in the error below
    // instead of a null dereference.
    if (device_) queue_ = device_->makeCommandQueue();
    if (!device_ || !queue_) throw VarnoError("GPU encoder is unavailable.");
    const auto library = device_->makeLibrary(kernelSource, {GPUShader::encodeKernel});
    const auto function = library->makeFunction(GPUShader::encodeKernel);
    if (!function) throw VarnoError("Missing GPU encoder kernel.");
    pipeline_ = device_->makeComputePipeline(*function);
    // encodeOnGpu dispatches groups of exactly 512 threads, so a pipeline with a lower limit is
    // refused here, before any frame arrives.
    if (pipeline_->maxTotalThreadsPerThreadgroup() < 512 || !pipeline_->dispatchable())
        throw VarnoError("GPU encoder needs 512-thread workgroups.");
    cache_ = std::make_unique<gpu::TextureCache>(device_);
}

// Defined here because the header only forward-declares TextureCache, and destroying the
// unique_ptr to it needs the complete type.
GPUBlockEncoder::~GPUBlockEncoder() = default;

// Wraps the pixel buffer as a texture and hands it to the other overload, which does the size,
// format and id checks.
std::optional<EncodedTiles> GPUBlockEncoder::encode(
    const std::shared_ptr<platform::image::PixelBuffer>& pixelBuffer, std::uint64_t id) {
    if (!cache_ || !pixelBuffer || pixelBuffer->format() != platform::image::PixelBuffer::Format::bgra32)
        throw VarnoError("GPU capture needs BGRA pixels.");
    auto texture = cache_->makePictureTexture(pixelBuffer);
    if (!texture) throw VarnoError("Could not map the captured image to the GPU.");
    return encode(texture, id);
}

std::optional<EncodedTiles> GPUBlockEncoder::encode(const std::shared_ptr<gpu::Texture>& texture,
                                                    std::uint64_t id) {
    const std::uint64_t t0 = platform::dispatch::uptimeNanoseconds();
    if (!texture || !native::validPictureSize(texture->width(), texture->height()) ||
        texture->pixelFormat() != gpu::PixelFormat::bgra8Unorm || id == 0) {
        throw VarnoError("Invalid GPU capture size/format.");
    }
    const std::uint32_t width = texture->width();
    const std::uint32_t height = texture->height();
    const std::int64_t tiles = native::tileCount(width, height);

    bool full = false;
    // A missing baseline counts as a size change. It is missing on the first frame and after a
    // pass that lacked a resource, so both lead to fresh buffers and a full packet.
    if (!previous_ || previous_->width() != width || previous_->height() != height) {
        reallocate(width, height);
        full = true;
    }
    encodeOnGpu(texture, tiles, full);
    const GatheredTiles gathered = gatherTiles(id, width, height, tiles);
    // An unchanged picture ends here, which also keeps an empty input away from the compressor,
    // whose minimum is 1 byte.
    if (gathered.table.empty()) return std::nullopt;

    // The scan time therefore covers any reallocation, the GPU pass and the gathering; the encode
    // time covers only compression and packet writing.
    const std::uint64_t t1 = platform::dispatch::uptimeNanoseconds();
    auto packet = makePacket(width, height, id, full, gathered);
    const std::uint64_t t2 = platform::dispatch::uptimeNanoseconds();
    return EncodedTiles(std::move(packet), static_cast<std::int64_t>(gathered.table.size() / 3), tiles,
                        millisecondsBetween(t0, t1), millisecondsBetween(t1, t2));
}

void GPUBlockEncoder::reallocate(std::uint32_t width, std::uint32_t height) {
    // Everything of the old size goes first and the baseline comes back last, so that a
    // reallocation that fails half-way is made again by the next frame rather than leaving buffers
    // of another size behind.
    previous_.reset();
    output_.reset();
    metadata_.reset();
    counter_.reset();
    compact_.reset();
    const std::int64_t tiles = native::tileCount(width, height);
    output_ =
        device_->makeBuffer(static_cast<std::size_t>(tiles * outputTileBytes), gpu::StorageMode::shared);
    // Three 32-bit words per tile: tile number, word offset into the output buffer, word count.
    // Tile 1 has its entry at bytes 12 to 23.
    metadata_ = device_->makeBuffer(static_cast<std::size_t>(tiles * 12), gpu::StorageMode::shared);
    counter_ = device_->makeBuffer(4, gpu::StorageMode::shared);
    compact_ = TileStorage::create(tiles * outputTileBytes);
    previous_ = device_->makeTexture(pictureTextureDescriptor(width, height));
}

void GPUBlockEncoder::encodeOnGpu(const std::shared_ptr<gpu::Texture>& texture, std::int64_t tiles,
                                  bool full) {
    std::shared_ptr<gpu::CommandBuffer> command;
    // With any resource missing no command is made, so compute stays null and one test below
    // covers every case.
    if (previous_ && output_ && metadata_ && counter_ && compact_) command = queue_->makeCommandBuffer();
    std::unique_ptr<gpu::ComputeCommandEncoder> compute;
    if (command) compute = command->makeComputeCommandEncoder();
    if (!compute) {
        // Without every resource of this size the next frame starts over.
        previous_.reset();
        throw VarnoError("Could not allocate GPU encoder resources.");
    }
    *static_cast<std::uint32_t*>(counter_->contents()) = 0;
    const std::uint32_t fullFlag = full ? 1 : 0;
    compute->setComputePipelineState(pipeline_);
    compute->setTexture(texture, 0);
    compute->setTexture(previous_, 1);
    compute->setBuffer(output_, 0, 0);
    compute->setBuffer(metadata_, 0, 1);
    // The cursor was set to 0 above, so each pass fills the output buffer from its start. Writing
    // it from the processor is possible because the previous pass has already been waited for.
    compute->setBuffer(counter_, 0, 2);
    compute->setBytes(&fullFlag, sizeof fullFlag, 3);
    // One threadgroup per tile, so the group number can serve as the tile index.
    compute->dispatchThreadgroups(gpu::Size{static_cast<std::uint32_t>(tiles), 1, 1}, gpu::Size{512, 1, 1});
    compute->endEncoding();
    {
        // The copy follows the kernel in the same command buffer, so the comparison still sees the
        // old baseline. Copying first would make every tile look unchanged.
        auto blit = command->makeBlitCommandEncoder();
        if (!blit) throw VarnoError("Could not update GPU capture baseline.");
        blit->copy(texture, 0, 0, gpu::Origin{}, gpu::Size{texture->width(), texture->height(), 1}, previous_,
                   0, 0, gpu::Origin{});
        blit->endEncoding();
    }
    command->commit();
    // gatherTiles reads the shared buffers right after this, so the GPU must have finished writing
    // them.
    command->waitUntilCompleted();
    if (auto error = command->error()) throw *error;
    // From here `previous` holds this frame, whatever fails later.
}

// Walks the entries by tile index, because the atomic cursor hands out room in whatever order the
// threadgroups reach it, and packs the tiles without gaps.
GPUBlockEncoder::GatheredTiles GPUBlockEncoder::gatherTiles(std::uint64_t id, std::uint32_t width,
                                                            std::uint32_t height, std::int64_t tiles) {
    const auto* metadata = static_cast<const std::uint32_t*>(metadata_->contents());
    const auto* output = static_cast<const std::uint8_t*>(output_->contents());
    const auto outputLength = static_cast<std::uint64_t>(output_->length());
    const auto compactCapacity = static_cast<std::uint64_t>(compact_->capacity());
    GatheredTiles gathered;
    for (std::int64_t i = 0; i < tiles; ++i) {
        const std::uint32_t tile = metadata[3 * i];
        const std::uint32_t offset = metadata[3 * i + 1];
        const std::uint32_t words = metadata[3 * i + 2];
        // A count of 0 marks an unchanged tile. The metadata is not cleared between frames, so the
        // kernel has to write that 0 itself, or the entry of an earlier frame would be read again.
        if (words == 0) continue;
        const std::uint64_t bytes = std::uint64_t{words} * 4;
        // Offsets are widened to 64 bits before the multiplication: a word offset of 0x40000000
        // times 4 would wrap to 0 in 32 bits and pass the bounds test.
        if (words < native::minimumTileWords || words > native::maximumTileWords || tile != i ||
            std::uint64_t{offset} * 4 + bytes > outputLength || gathered.bytes + bytes > compactCapacity) {
            throw VarnoError("Invalid GPU encoder output on " + device_->name() + ": frame " +
                             std::to_string(id) + ", " + std::to_string(width) + "x" +
                             std::to_string(height) + ", tile " + std::to_string(i) + "/" +
                             std::to_string(tiles) + ", recorded tile " + std::to_string(tile) + ", offset " +
                             std::to_string(std::uint64_t{offset} * 4) + ", bytes " + std::to_string(bytes) +
                             ", output capacity " + std::to_string(outputLength) + ", compacted bytes " +
                             std::to_string(gathered.bytes) + ".");
        }
        // The offset stored is the one in the compacted data, not the kernel's. If the first
        // gathered tile has 1000 words, bytes becomes 4000 and the next tile is listed at word
        // 1000.
        gathered.table.insert(gathered.table.end(), {static_cast<std::uint32_t>(i),
                                                     static_cast<std::uint32_t>(gathered.bytes / 4), words});
        std::memcpy(compact_->pointer() + gathered.bytes, output + std::uint64_t{offset} * 4,
                    static_cast<std::size_t>(bytes));
        gathered.bytes += bytes;
    }
    return gathered;
}

std::vector<std::uint8_t> GPUBlockEncoder::makePacket(std::uint32_t width, std::uint32_t height,
                                                      std::uint64_t id, bool full,
                                                      const GatheredTiles& gathered) {
    // The payload borrows memory from the compacted tiles and the compressor, so it must be
    // appended before either is used again. Passing false asks for a full compression attempt even
    // on data that looks incompressible.
    const BlockPayload payload =
        compressor_.encode(compact_->pointer(), static_cast<std::int64_t>(gathered.bytes), false);
    const std::size_t count = gathered.table.size() / 3;
    std::vector<std::uint8_t> packet(native::blockHeaderBytes + native::blockTableEntryBytes * count);
    native::QKBlockHeader header{};
    header.width = width;
    header.height = height;
    header.count = static_cast<std::uint32_t>(count);
    // The size before compression, which the receiver needs to expand the payload. It fits 32 bits
    // because the compressor has already refused anything above 66,355,200 bytes.
    header.raw_size = static_cast<std::uint32_t>(gathered.bytes);
    header.payload_size = static_cast<std::uint32_t>(payload.byteCount());
    header.id = id;
    // The payload form and the full mark share one field; the forms are 0, 2 and 4.
    header.kind = static_cast<std::uint16_t>(payload.flags | (full ? native::blockKindFull : 0));
    if (native::qk_write_block_header(packet.data(), packet.size(), &header) != 1)
        throw VarnoError("Could not encode GPU block packet.");
    // Writes three big-endian words per tile directly after the header; the second tile's words
    // are k = 3 to 5, at 12, 16 and 20 bytes past it.
    for (std::size_t k = 0; k < gathered.table.size(); ++k)
        link::writeBigEndian32(packet.data() + native::blockHeaderBytes + 4 * k, gathered.table[k]);
    // Appending comes last: the packet so far is exactly header and table, so the payload lands
    // right behind them, and growing the vector may move the memory written through data() above.
    payload.append(packet);
    return packet;
}

}  // namespace morvane::codec
