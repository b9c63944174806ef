#include "codec/gpu_texture_encoder.h"

#include <algorithm>
#include <cstring>

#include "codec/native/tile_geometry.h"
#include "codec/picture_texture.h"
#include "codec/texture_packet.h"
#include "codec/texture_shader.h"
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
#include "platform/gpu/gpu_error.h"
#include "platform/gpu/library.h"
#include "platform/gpu/texture.h"
#include "platform/gpu/texture_cache.h"
#include "platform/image/pixel_buffer.h"

namespace morvane::codec {

namespace gpu = platform::gpu;
using link::VarnoError;

namespace {

// `output` and `compact` always hold BC7 tiles, whichever format a frame uses.
constexpr std::int64_t outputTileBytes = 8192;
constexpr std::uint32_t encodeGroupCap = 256;

}  // namespace

GPUTextureEncoder::GPUTextureEncoder(std::shared_ptr<gpu::Device> device) : device_(std::move(device)) {
    if (device_) queue_ = device_->makeCommandQueue();
    if (!device_ || !queue_) throw VarnoError("GPU texture encoder is unavailable.");
    const auto library =
        device_->makeLibrary(TextureShader::source(), {TextureShader::findChanges, TextureShader::encode});
    const auto change = library->makeFunction(TextureShader::findChanges);
    if (!change) throw VarnoError("Missing BC encoder.");
    gpu::FunctionConstantValues bc7;
    bc7.setConstant(std::uint32_t{rawValue(DesktopTextureFormat::bc7)}, TextureShader::formatConstant);
    gpu::FunctionConstantValues bc1;
    bc1.setConstant(std::uint32_t{rawValue(DesktopTextureFormat::bc1)}, TextureShader::formatConstant);
    const auto encode7 = library->makeFunction(TextureShader::encode, bc7);
    const auto encode1 = library->makeFunction(TextureShader::encode, bc1);
    // As the platform reports a function it cannot find.
    if (!encode7 || !encode1) throw gpu::GpuError("The GPU library has no kernel encode_texture.");
    pipeline_ = device_->makeComputePipeline(*encode7);
    motionPipeline_ = device_->makeComputePipeline(*encode1);
    changePipeline_ = device_->makeComputePipeline(*change);
    cache_ = std::make_unique<gpu::TextureCache>(device_);
    if (pipeline_->maxTotalThreadsPerThreadgroup() < 32 ||
        motionPipeline_->maxTotalThreadsPerThreadgroup() < 32 ||
        changePipeline_->maxTotalThreadsPerThreadgroup() < 512 || !pipeline_->dispatchable() ||
        !motionPipeline_->dispatchable() || !changePipeline_->dispatchable()) {
        throw VarnoError("Could not prepare BC capture encoding.");
    }
}

GPUTextureEncoder::~GPUTextureEncoder() = default;

void GPUTextureEncoder::reallocate(std::uint32_t width, std::uint32_t height) {
    // Everything of the old size goes first, so that a reallocation that fails half-way is made
    // again by the next frame rather than leaving buffers of another size behind.
    copies_.clear();
    output_.reset();
    dirty_.reset();
    compact_.reset();
    current_ = 0;
    hasBaseline_ = false;
    strips_.clear();
    strip_ = 0;
    if (topStrip_) topStrip_->reset();
    const std::int64_t tiles = native::tileCount(width, height);
    // 8,192 bytes a tile is 512 blocks of 16 bytes, the BC7 size; BC1 blocks take 8 bytes and fill
    // half.
    output_ =
        device_->makeBuffer(static_cast<std::size_t>(tiles * outputTileBytes), gpu::StorageMode::shared);
    dirty_ = device_->makeBuffer(static_cast<std::size_t>(tiles * 4), gpu::StorageMode::shared);
    compact_ = TileStorage::create(tiles * outputTileBytes);
    const gpu::TextureDescriptor descriptor = pictureTextureDescriptor(width, height);
    std::vector<std::shared_ptr<gpu::Texture>> made;
    for (int i = 0; i < 2; ++i)
        if (auto copy = device_->makeTexture(descriptor)) made.push_back(std::move(copy));
    copies_ = std::move(made);
}

std::optional<EncodedTiles> GPUTextureEncoder::encode(
    const std::shared_ptr<platform::image::PixelBuffer>& pixelBuffer, std::uint64_t id,
    DesktopTextureFormat format) {
    if (!cache_ || !pixelBuffer || pixelBuffer->format() != platform::image::PixelBuffer::Format::bgra32)
        throw VarnoError("BC capture needs BGRA pixels.");
    auto texture = cache_->makePictureTexture(pixelBuffer);
    if (!texture) throw VarnoError("Could not map the capture for BC encoding.");
    return encode(texture, id, format);
}

std::optional<EncodedTiles> GPUTextureEncoder::encode(const std::shared_ptr<gpu::Texture>& texture,
                                                      std::uint64_t id, DesktopTextureFormat format) {
    const std::uint64_t t0 = platform::dispatch::uptimeNanoseconds();
    // BC blocks cover 4 x 4 pixels, so both sides must be multiples of 4: a width of 1,366 is
    // refused, 1,368 passes this test.
    if (!texture || !native::validPictureSize(texture->width(), texture->height()) ||
        texture->width() % 4 != 0 || texture->height() % 4 != 0 ||
        texture->pixelFormat() != gpu::PixelFormat::bgra8Unorm || id == 0) {
        throw VarnoError("Invalid BC capture dimensions.");
    }
    const std::uint32_t width = texture->width();
    const std::uint32_t height = texture->height();
    const std::int64_t tiles = native::tileCount(width, height);

    bool full = !lastFormat_ || *lastFormat_ != format;
    if (copies_.empty() || copies_.front()->width() != width || copies_.front()->height() != height) {
        reallocate(width, height);
        // A reallocation leaves lastFormat_ as it was, so a new size has to set full by itself.
        full = true;
    }
    // Taken after any reallocation, which empties strips_; a result from before it could point
    // encodeOnGpu at buffers that are gone.
    const StripCopy strip = stripCopy(width, height);
    encodeOnGpu(texture, format, full, strip);
    if (strip.watched) watchTopStrip(strip, width, tiles, full);

    const std::vector<std::uint16_t> sent = changedTiles(tiles);
    if (sent.empty()) return std::nullopt;
    const std::int64_t total = gatherBlocks(sent, width, tiles, format);

    const std::uint64_t t1 = platform::dispatch::uptimeNanoseconds();
    const BlockPayload payload = compressor_.encode(compact_->pointer(), total, true);
    auto packet = TexturePacket::make(width, height, id, full, format, sent,
                                      static_cast<std::uint32_t>(total), payload);
    const std::uint64_t t2 = platform::dispatch::uptimeNanoseconds();
    return EncodedTiles(std::move(packet), static_cast<std::int64_t>(sent.size()), tiles,
                        millisecondsBetween(t0, t1), millisecondsBetween(t1, t2));
}

// Works out how much of the picture's top is copied for the observer, and whether it can be. Both
// strip buffers must exist, be mapped and be large enough, since one receives this frame while the
// other still holds an earlier one.
GPUTextureEncoder::StripCopy GPUTextureEncoder::stripCopy(std::uint32_t width, std::uint32_t height) const {
    StripCopy strip;
    strip.rows = std::min<std::uint32_t>(height, TopStripObserver::rows);
    strip.bytes = std::size_t{width} * strip.rows * 4;
    strip.watched = topStrip_ && strips_.size() == 2 && strips_[0] && strips_[1] &&
                    strips_[0]->length() >= strip.bytes && strips_[1]->length() >= strip.bytes &&
                    strips_[0]->contents() && strips_[1]->contents();
    return strip;
}

void GPUTextureEncoder::encodeOnGpu(const std::shared_ptr<gpu::Texture>& texture, DesktopTextureFormat format,
                                    bool full, const StripCopy& strip) {
    std::shared_ptr<gpu::CommandBuffer> command;
    if (copies_.size() == 2 && output_ && dirty_ && compact_) command = queue_->makeCommandBuffer();
    if (!command) {
        // Without every resource of this size the next frame starts over.
        copies_.clear();
        throw VarnoError("Could not allocate BC encoding resources.");
    }
    const std::uint32_t width = texture->width();
    const std::uint32_t height = texture->height();
    const std::int64_t tiles = native::tileCount(width, height);
    const auto& cur = copies_[static_cast<std::size_t>(current_)];
    // Until a frame has completed there is no older picture, so the current copy is bound in both
    // places.
    const auto& prev = hasBaseline_ ? copies_[static_cast<std::size_t>(1 - current_)] : cur;
    {
        auto blit = command->makeBlitCommandEncoder();
        if (!blit) throw VarnoError("Could not allocate BC encoding resources.");
        // The picture is kept as a copy so that the next frame can be compared with it even after
        // the caller has reused the texture.
        blit->copy(texture, 0, 0, gpu::Origin{}, gpu::Size{width, height, 1}, cur, 0, 0, gpu::Origin{});
        if (strip.watched) {
            blit->copy(texture, 0, 0, gpu::Origin{}, gpu::Size{width, strip.rows, 1},
                       strips_[static_cast<std::size_t>(strip_)], 0, std::size_t{width} * 4, strip.bytes);
        }
        blit->endEncoding();
    }
    {
        auto compute = command->makeComputeCommandEncoder();
        if (!compute) throw VarnoError("Could not allocate BC encoding resources.");
        const std::uint32_t fullFlag = full ? 1 : 0;
        compute->setComputePipelineState(changePipeline_);
        compute->setTexture(cur, 0);
        compute->setTexture(prev, 1);
        compute->setBuffer(output_, 0, 0);
        compute->setBuffer(dirty_, 0, 1);
        compute->setBytes(&fullFlag, sizeof fullFlag, 2);
        compute->dispatchThreadgroups(gpu::Size{static_cast<std::uint32_t>(tiles), 1, 1},
                                      gpu::Size{512, 1, 1});
        // The encode kernel runs with the same bindings, so the change kernel's writes must be
        // finished and visible before it starts.
        compute->memoryBarrier();
        const auto& encoder = format == DesktopTextureFormat::bc7 ? pipeline_ : motionPipeline_;
        compute->setComputePipelineState(encoder);
        // The kernel declares its group width (the cap, 256 threads); threads past the last block
        // return at once.
        const std::uint32_t group = std::min(encoder->threadsPerThreadgroup().width, encodeGroupCap);
        // One thread per block: 9 tiles are 4,608 threads, or 18 groups of 256. The division below
        // rounds up so that a group width that doesn't divide the total loses no blocks.
        const std::uint64_t threads = static_cast<std::uint64_t>(tiles) * native::blocksPerTile;
        compute->dispatchThreadgroups(
            gpu::Size{static_cast<std::uint32_t>((threads + group - 1) / group), 1, 1},
            gpu::Size{group, 1, 1});
        compute->endEncoding();
    }
    command->commit();
    command->waitUntilCompleted();
    // Thrown before the indices swap, so the next frame writes into the same copy and the other
    // one stays as it was.
    if (auto error = command->error()) throw *error;

    // From here this frame is the baseline, whatever fails later.
    current_ = 1 - current_;
    hasBaseline_ = true;
    lastFormat_ = format;
}

void GPUTextureEncoder::watchTopStrip(const StripCopy& strip, std::uint32_t width, std::int64_t tiles,
                                      bool full) {
    const auto* flags = static_cast<const std::uint32_t*>(dirty_->contents());
    // Tiles are numbered row by row, so those under the strip are the first ones: the tile rows it
    // touches times the columns, limited to the tiles there are.
    const std::int64_t stripTiles =
        std::min<std::int64_t>(native::tileRows(strip.rows) * native::tileColumns(width), tiles);
    std::vector<std::uint16_t> changed;
    if (!full) {
        for (std::int64_t t = 0; t < stripTiles; ++t)
            if (flags[t] != 0) changed.push_back(static_cast<std::uint16_t>(t));
    }
    const auto* now = static_cast<const std::uint8_t*>(strips_[static_cast<std::size_t>(strip_)]->contents());
    const auto* before =
        static_cast<const std::uint8_t*>(strips_[static_cast<std::size_t>(1 - strip_)]->contents());
    topStrip_->observe(changed, {now, strip.bytes}, {before, strip.bytes}, width, strip.rows);
    // Swapped only after observe has been given both. The strip has its own index because it moves
    // only on watched frames, whereas current_ moves with each completed frame.
    strip_ = 1 - strip_;
}

// Reads the flags the change kernel left, one 32-bit word per tile, and returns the tile numbers
// in rising order. The flags belong to this frame only after encodeOnGpu has waited for the GPU.
std::vector<std::uint16_t> GPUTextureEncoder::changedTiles(std::int64_t tiles) const {
    const auto* flags = static_cast<const std::uint32_t*>(dirty_->contents());
    std::vector<std::uint16_t> sent;
    for (std::int64_t t = 0; t < tiles; ++t)
        if (flags[t] != 0) sent.push_back(static_cast<std::uint16_t>(t));
    return sent;
}

// Copies the sent tiles' blocks from output_, laid out in block rows across the full picture, to
// compact_, where they lie without gaps. compact_ has room for all tiles at BC7 size, so the
// smaller BC1 blocks fit as well.
std::int64_t GPUTextureEncoder::gatherBlocks(const std::vector<std::uint16_t>& sent, std::uint32_t width,
                                             std::int64_t tiles, DesktopTextureFormat format) {
    const std::int64_t columns = native::tileColumns(width);
    const std::int64_t block = blockBytes(format);
    const std::int64_t tile = native::blocksPerTile * block;
    const std::int64_t rowBytes = columns * native::blockColumnsPerTile * block;
    const std::int64_t total = static_cast<std::int64_t>(sent.size()) * tile;
    const auto* blocks = static_cast<const std::uint8_t*>(output_->contents());
    std::uint8_t* compact = compact_->pointer();
    // With every tile sent, the block rows in output_ already lie in the wanted order, so one copy
    // does the work of the runs below.
    if (static_cast<std::int64_t>(sent.size()) == tiles) {
        std::memcpy(compact, blocks, static_cast<std::size_t>(total));
        return total;
    }
    constexpr std::int64_t blockRowsPerTile = native::blocksPerTile / native::blockColumnsPerTile;
    // A run is tiles side by side in one tile row, and at is its first tile's place in sent. With
    // 5 columns, sent tiles 3, 4 and 9 form a run of two at place 0 and a run of one at place 2,
    // so the last starts at byte 16,384 for BC7.
    TexturePacket::runs(sent, columns, [&](std::uint16_t first, std::int64_t count, std::int64_t at) {
        const std::int64_t row = first / columns;
        const std::int64_t column = first % columns;
        const std::int64_t runRow = count * native::blockColumnsPerTile * block;
        for (std::int64_t j = 0; j < blockRowsPerTile; ++j) {
            // The source steps by full picture rows and the target by the run's own width. Block
            // row 0 of all tiles in the run comes first, then row 1, so a run isn't stored tile by
            // tile.
            std::memcpy(compact + at * tile + j * runRow,
                        blocks + (blockRowsPerTile * row + j) * rowBytes +
                            column * native::blockColumnsPerTile * block,
                        static_cast<std::size_t>(runRow));
        }
    });
    return total;
}

}  // namespace morvane::codec
