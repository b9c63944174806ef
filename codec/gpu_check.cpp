#include "codec/gpu_check.h"

#include <cstring>
#include <memory>
#include <optional>

#include "codec/block_compression_workspace.h"
#include "codec/block_decoder.h"
#include "codec/gpu_block_encoder.h"
#include "codec/gpu_block_renderer.h"
#include "codec/native/block_header.h"
#include "codec/native/palette_block.h"
#include "codec/native/tile_geometry.h"
#include "codec/picture_texture.h"
#include "link/big_endian.h"
#include "link/varno_error.h"
#include "platform/gpu/buffer.h"
#include "platform/gpu/command_buffer.h"
#include "platform/gpu/command_queue.h"
#include "platform/gpu/device.h"
#include "platform/gpu/texture.h"
#include "platform/image/pixel_buffer.h"

namespace morvane::codec {

namespace gpu = platform::gpu;

namespace {

constexpr std::size_t oneMebibyte = 1'048'576;

// Reads one pixel word, or zero past the right or bottom edge, so blocks of a tile that hangs over
// the edge are padded with zeros. Coordinates must not be negative, since only the upper bounds
// are tested.
std::uint32_t pixelAt(std::span<const std::uint8_t> pixels, std::int64_t width, std::int64_t height,
                      std::int64_t x, std::int64_t y) {
    if (x >= width || y >= height) return 0;
    std::uint32_t word;
    std::memcpy(&word, pixels.data() + (y * width + x) * 4, 4);
    return word;
}

// End of the tile words, counted in 32-bit words, by the same sum the renderer checks: a last
// entry of offset 3,000 and count 600 gives 3,600. An empty table gives 0. blockMetadata must be
// set.
std::uint64_t extent(const TileUpdate& update) {
    const std::vector<std::uint32_t>& table = *update.blockMetadata;
    if (table.size() < 3) return 0;
    return std::uint64_t{table[table.size() - 2]} + table[table.size() - 1];
}

// The encoder's input texture, which the processor writes whole frames into.
std::shared_ptr<gpu::Texture> makeInput(gpu::Device& device, std::int64_t width, std::int64_t height) {
    auto texture = device.makeTexture(pictureTextureDescriptor(
        static_cast<std::uint32_t>(width), static_cast<std::uint32_t>(height),
        device.hasUnifiedMemory() ? gpu::StorageMode::shared : gpu::StorageMode::managed));
    if (!texture) throw link::VarnoError("Could not create GPU test input.");
    return texture;
}

void writeInput(gpu::Texture& texture, std::span<const std::uint8_t> picture) {
    texture.replace({{0, 0, 0}, {texture.width(), texture.height(), 1}}, picture.data(),
                    std::size_t{texture.width()} * 4);
}

// A captured frame as the capture side hands it over: a BGRA pixel buffer with its own row length.
std::shared_ptr<platform::image::PixelBuffer> captureOf(std::span<const std::uint8_t> picture,
                                                        std::int64_t width, std::int64_t height) {
    using platform::image::PixelBuffer;
    std::shared_ptr<PixelBuffer> capture;
    try {
        capture = PixelBuffer::create(width, height, PixelBuffer::Format::bgra32);
    } catch (const std::exception&) {
        throw link::VarnoError("Could not create the capture-mapping test buffer.");
    }
    if (!capture->lock(PixelBuffer::Access::readWrite)) {
        throw link::VarnoError("Could not create the capture-mapping test buffer.");
    }
    std::uint8_t* base = capture->baseAddress();
    if (base == nullptr) {
        capture->unlock(PixelBuffer::Access::readWrite);
        throw link::VarnoError("Test capture has no pixels.");
    }
    const auto rowBytes = static_cast<std::size_t>(width * 4);
    for (std::int64_t y = 0; y < height; ++y) {
        // The capture's rows may be longer than the pixels they hold, so the target steps by
        // bytesPerRow and the source by the packed row.
        std::memcpy(base + y * capture->bytesPerRow(),
                    picture.data() + static_cast<std::size_t>(y) * rowBytes, rowBytes);
    }
    capture->unlock(PixelBuffer::Access::readWrite);
    return capture;
}

struct PendingFrame {
    std::shared_ptr<gpu::CommandBuffer> command;
    std::shared_ptr<gpu::Buffer> readback;
};

// Encodes one update and a copy of the output texture into a single command buffer and commits it
// without waiting. The copy comes after the compute pass in the same command buffer, so readback
// holds the picture as this frame left it, even though the next frame draws into the same texture.
PendingFrame render(gpu::Device& device, gpu::CommandQueue& queue, GPUBlockRenderer& renderer,
                    const TileUpdate& update, const std::shared_ptr<gpu::Texture>& output,
                    std::size_t rowLength) {
    auto command = queue.makeCommandBuffer();
    const std::shared_ptr<TileStorage>& storage = update.storage;
    // The buffer covers the storage's whole capacity. Without storage, input stays null and the
    // check below throws before anything is encoded.
    auto input = storage ? device.makeBuffer(storage->pointer(),
                                             static_cast<std::size_t>(storage->capacity()), storage)
                         : nullptr;
    auto readback =
        device.makeBuffer(rowLength * static_cast<std::size_t>(update.height), gpu::StorageMode::shared);
    if (!command || !input || !readback || !update.blockMetadata) {
        throw link::VarnoError("Could not create GPU test buffers.");
    }
    renderer.encode(*command, input, *update.blockMetadata, output);
    auto blit = command->makeBlitCommandEncoder();
    if (!blit) throw link::VarnoError("Could not read GPU result.");
    const gpu::Size size{static_cast<std::uint32_t>(update.width), static_cast<std::uint32_t>(update.height),
                         1};
    blit->copy(output, 0, 0, {0, 0, 0}, size, readback, 0, rowLength, rowLength * size.height);
    blit->endEncoding();
    command->commit();
    return {command, readback};
}

// Drops the padding between readback rows: at width 260 a row has 1,040 bytes of pixels but starts
// 1,280 bytes after the one before.
std::vector<std::uint8_t> unpack(const gpu::Buffer& readback, std::int64_t width, std::int64_t height,
                                 std::size_t rowLength) {
    const auto rowBytes = static_cast<std::size_t>(width * 4);
    std::vector<std::uint8_t> picture(rowBytes * static_cast<std::size_t>(height));
    const auto* source = static_cast<const std::uint8_t*>(readback.contents());
    for (std::int64_t y = 0; y < height; ++y) {
        std::memcpy(picture.data() + static_cast<std::size_t>(y) * rowBytes,
                    source + static_cast<std::size_t>(y) * rowLength, rowBytes);
    }
    return picture;
}

}  // namespace

std::string GPUCheck::runDecoder() {
    return check({});
}

std::string GPUCheck::runLargeUpdates() {
    return check({.largeUpdates = true});
}

std::string GPUCheck::run(bool fullSize) {
    return check({.fullSize = fullSize, .testEncoder = true});
}

// Repeats four kinds of 4-pixel column along x: one colour, two alternating, four, and a gradient
// whose 16 pixels in a block all differ. The flat and alternating blocks also use alpha below
// 0xFF, which shows whether alpha survives.
std::vector<std::uint8_t> GPUCheck::firstFrame(std::int64_t width, std::int64_t height) {
    static constexpr std::uint32_t fourColours[4] = {0xFF102030, 0xFF205080, 0xFF99AABB, 0xFFDDEEFF};
    std::vector<std::uint8_t> pixels(static_cast<std::size_t>(width * height * 4));
    for (std::int64_t y = 0; y < height; ++y) {
        for (std::int64_t x = 0; x < width; ++x) {
            std::uint32_t word = 0;
            switch ((x / 4) % 4) {
                case 0:
                    word = 0x17233547;
                    break;
                case 1:
                    word = x % 2 == 0 ? 0x7F000000u : 0xFFFFFFFFu;
                    break;
                case 2:
                    word = fourColours[x % 4];
                    break;
                default:
                    // The sum stays below 2^24 at the sizes check uses, so alpha remains 0xFF: at
                    // 5120 x 2880 the last pixel gives 73 * 5119 + 131 * 2879 = 750,836.
                    word = 0xFF000000u | static_cast<std::uint32_t>(73 * x + 131 * y);
                    break;
            }
            std::memcpy(pixels.data() + (y * width + x) * 4, &word, 4);
        }
    }
    return pixels;
}

std::vector<std::uint8_t> GPUCheck::secondFrame(std::span<const std::uint8_t> first, std::int64_t width,
                                                std::int64_t height, bool everyTile) {
    std::vector<std::uint8_t> pixels(first.begin(), first.end());
    // XOR with a non-zero value is sure to change the byte. Byte 0 is the blue of the first pixel,
    // and the second byte from the end is the red of the last, so the picture must not be empty.
    pixels[0] ^= 0x7F;
    pixels[pixels.size() - 2] ^= 0xA5;
    if (everyTile) {
        for (std::int64_t y = 0; y < height; y += native::tileHeight) {
            for (std::int64_t x = 0; x < width; x += native::tileWidth) {
                // Tile 0 is hit twice on the same byte, but 0x7F ^ 0x5A = 0x25 still leaves it
                // changed.
                pixels[static_cast<std::size_t>((y * width + x) * 4)] ^= 0x5A;
            }
        }
    }
    return pixels;
}

// Works in three steps: each listed tile is encoded into words and appended to raw with a table
// row, raw is compressed or kept, then header, table and payload are joined. Doing this on the
// processor makes the decoder's input independent of the GPU encoder.
std::vector<std::uint8_t> GPUCheck::referencePacket(std::span<const std::uint8_t> pixels, std::int64_t width,
                                                    std::int64_t height,
                                                    std::span<const std::uint32_t> indices, std::uint64_t id,
                                                    bool compressed) {
    const std::int64_t columns = native::tileColumns(width);
    std::vector<std::uint32_t> table;
    std::vector<std::uint8_t> raw;
    std::vector<std::uint32_t> words;
    for (std::uint32_t tile : indices) {
        // A tile starts with one slot per block, to be filled with the word offset of that block's
        // record. With 512 blocks the first record is at word 512, and if it takes 3 words the
        // second is at 515.
        words.assign(native::blocksPerTile, 0);
        const std::int64_t tileX = tile % columns * native::tileWidth;
        const std::int64_t tileY = tile / columns * native::tileHeight;
        for (std::int64_t block = 0; block < native::blocksPerTile; ++block) {
            std::uint32_t blockPixels[16];
            const std::int64_t x0 = tileX + block % native::blockColumnsPerTile * 4;
            const std::int64_t y0 = tileY + block / native::blockColumnsPerTile * 4;
            for (int i = 0; i < 16; ++i)
                blockPixels[i] = pixelAt(pixels, width, height, x0 + i % 4, y0 + i / 4);
            std::uint32_t record[native::maximumPaletteRecordWords];
            const int count = native::qk_encode_palette_block(blockPixels, record);
            words[static_cast<std::size_t>(block)] = static_cast<std::uint32_t>(words.size());
            words.insert(words.end(), record, record + count);
        }
        if (!native::qk_validate_block_tile(words.data(), words.size() * 4)) {
            throw link::VarnoError("Invalid reference test tile.");
        }
        // Taken before raw grows, so the offset is where this tile's words begin. Offsets rise
        // from tile to tile, which lets the renderer read the end of all words from the last row.
        table.insert(table.end(), {tile, static_cast<std::uint32_t>(raw.size() / 4),
                                   static_cast<std::uint32_t>(words.size())});
        const std::size_t at = raw.size();
        raw.resize(at + words.size() * 4);
        std::memcpy(raw.data() + at, words.data(), words.size() * 4);
    }

    std::vector<std::uint8_t> stored;
    std::uint16_t flags = payloadRaw;
    if (compressed) {
        BlockCompressionWorkspace workspace;
        const BlockPayload payload =
            workspace.encode(raw.data(), static_cast<std::int64_t>(raw.size()), false);
        // A fixture that compresses in another form, or doesn't shrink, would leave the intended
        // decoder path untested, so it counts as a failure. Exactly 1 MiB still means one stream.
        const std::uint16_t expected = raw.size() > oneMebibyte ? payloadChunked : payloadStream;
        if (payload.flags != expected || payload.byteCount() >= raw.size()) {
            throw link::VarnoError("Reference fixture did not exercise the intended compression format.");
        }
        payload.append(stored);
        flags = payload.flags;
    } else {
        stored = raw;
    }

    native::QKBlockHeader header{};
    header.width = static_cast<std::uint32_t>(width);
    header.height = static_cast<std::uint32_t>(height);
    header.count = static_cast<std::uint32_t>(indices.size());
    header.raw_size = static_cast<std::uint32_t>(raw.size());
    header.payload_size = static_cast<std::uint32_t>(stored.size());
    header.id = id;
    header.kind = static_cast<std::uint16_t>(flags + (id == 1 ? native::blockKindFull : 0));
    std::vector<std::uint8_t> packet(native::blockHeaderBytes);
    if (!native::qk_write_block_header(packet.data(), packet.size(), &header)) {
        throw link::VarnoError("Invalid reference test header.");
    }
    packet.resize(native::blockHeaderBytes + table.size() * 4 + stored.size());
    for (std::size_t i = 0; i < table.size(); ++i) {
        // Table words go out big-endian, whereas the tile words in the payload keep the
        // processor's order.
        link::writeBigEndian32(packet.data() + native::blockHeaderBytes + i * 4, table[i]);
    }
    if (!stored.empty())
        std::memcpy(packet.data() + native::blockHeaderBytes + table.size() * 4, stored.data(),
                    stored.size());
    return packet;
}

std::string GPUCheck::check(Options options, std::string_view kernelSource) {
    auto device = gpu::Device::systemDefault();
    auto queue = device ? device->makeCommandQueue() : nullptr;
    if (!device || !queue) throw link::VarnoError("No GPU device for the pixel check.");
    BlockDecoder decoder;
    GPUBlockRenderer renderer(device, options.largeUpdates ? std::optional<bool>(true) : std::nullopt,
                              kernelSource);

    const std::int64_t width = options.fullSize ? 5120 : (options.largeUpdates ? 1280 : 260);
    const std::int64_t height = options.fullSize ? 2880 : (options.largeUpdates ? 720 : 132);
    const std::vector<std::uint8_t> first = firstFrame(width, height);
    const std::vector<std::uint8_t> second = secondFrame(first, width, height, options.largeUpdates);
    const auto tiles = static_cast<std::uint32_t>(native::tileCount(width, height));

    TileUpdate update1;
    TileUpdate update2;
    if (options.testEncoder) {
        GPUBlockEncoder encoder(device, kernelSource);
        auto input = makeInput(*device, width, height);
        writeInput(*input, first);
        auto capture = captureOf(first, width, height);
        const auto initial = encoder.encode(capture, 1);
        if (!initial) throw link::VarnoError("GPU omitted the initial image.");
        update1 = decoder.decode(initial->packet);
        if (encoder.encode(input, 2)) throw link::VarnoError("GPU marked identical pixels dirty.");
        writeInput(*input, second);
        const auto changes = encoder.encode(input, 2);
        if (!changes || changes->count != 2) throw link::VarnoError("GPU dirty-tile detection failed.");
        update2 = decoder.decode(changes->packet);
    } else {
        std::vector<std::uint32_t> everyTile(tiles);
        for (std::uint32_t tile = 0; tile < tiles; ++tile)
            everyTile[tile] = tile;
        update1 = decoder.decode(referencePacket(first, width, height, everyTile, 1, false));
        const std::vector<std::uint32_t> changed =
            options.largeUpdates ? everyTile : std::vector<std::uint32_t>{0, tiles - 1};
        update2 = decoder.decode(referencePacket(second, width, height, changed, 2, true));
    }

    if (options.largeUpdates && (extent(update1) < GPUBlockRenderer::stagingThresholdWords ||
                                 extent(update2) < GPUBlockRenderer::stagingThresholdWords)) {
        throw link::VarnoError("Large GPU fixture did not exercise private staging.");
    }
    if (update1.storage == update2.storage) {
        throw link::VarnoError("Two pending frames shared mutable upload storage.");
    }

    auto output = device->makeTexture(pictureTextureDescriptor(
        static_cast<std::uint32_t>(width), static_cast<std::uint32_t>(height), gpu::StorageMode::gpuPrivate,
        gpu::textureUsageShaderRead | gpu::textureUsageShaderWrite));
    if (!output) throw link::VarnoError("Could not create GPU test output.");

    // Both frames are committed before either is waited for, so both are pending together.
    const std::size_t rowLength = (static_cast<std::size_t>(width) * 4 + 255) / 256 * 256;
    const PendingFrame frame1 = render(*device, *queue, renderer, update1, output, rowLength);
    const PendingFrame frame2 = render(*device, *queue, renderer, update2, output, rowLength);
    frame2.command->waitUntilCompleted();
    frame1.command->waitUntilCompleted();
    if (auto error = frame1.command->error()) throw *error;
    if (auto error = frame2.command->error()) throw *error;

    if (unpack(*frame1.readback, width, height, rowLength) != first ||
        unpack(*frame2.readback, width, height, rowLength) != second) {
        throw link::VarnoError("GPU pixel check failed: reconstructed bytes differ.");
    }
    const char* modes = options.testEncoder    ? "encoder + decoder"
                        : options.largeUpdates ? "parallel decompression + large private GPU uploads"
                                               : "decoder from reference packets";
    return "GPU pixel check passed (" + std::string(modes) + ") on " + device->name() + ": " +
           std::to_string(width) + " \u00D7 " + std::to_string(height) +
           ", exact colours, partial updates and two pending frames.";
}

}  // namespace morvane::codec
