/*
 * Checks copies between buffers and textures and records them as commands in one pass of a command
 * buffer; no data moves here. The constructor opens the pass, and either endEncoding() or the
 * destructor ends it. Each copy() first requires an open pass, then resources that exist and
 * belong to the command buffer's device, then valid ranges and layout. The command is appended
 * last, so a copy refused with GpuError leaves the pass as it was.
 */
#include "platform/gpu/blit_command_encoder.h"

#include <utility>

#include "platform/gpu/buffer.h"
#include "platform/gpu/command_buffer.h"
#include "platform/gpu/gpu_error.h"
#include "platform/gpu/texture.h"

namespace morvane::platform::gpu {

namespace {

// The copies that involve a texture return on an empty size before checkRegion, so there an empty
// copy with an origin outside the texture is ignored, not refused.
bool empty(Size size) {
    return size.width == 0 || size.height == 0 || size.depth == 0;
}

// The region must lie in the texture and, for BC formats, cover whole blocks or reach the edge.
void checkRegion(const Texture& texture, std::uint32_t slice, std::uint32_t level, Origin origin, Size size) {
    if (slice != 0 || level != 0 || origin.z != 0 || size.depth != 1) {
        throw GpuError("GPU textures have one slice, one level and a depth of 1.");
    }
    // Each origin is compared first, so the subtraction after it cannot go below zero, and no sum
    // of large values can wrap around and appear to fit.
    if (origin.x > texture.width() || size.width > texture.width() - origin.x ||
        origin.y > texture.height() || size.height > texture.height() - origin.y) {
        throw GpuError("A copy reaches outside its texture.");
    }
    const FormatBlock block = formatBlock(texture.pixelFormat());
    const bool alignedStart = origin.x % block.width == 0 && origin.y % block.height == 0;
    // With blocks 4 wide and a texture 10 wide, a copy of 2 texels from x = 8 passes because it
    // ends at the edge; 2 texels from x = 0 fail. The sums are within the texture by the check
    // above.
    const bool alignedEnd = (size.width % block.width == 0 || origin.x + size.width == texture.width()) &&
                            (size.height % block.height == 0 || origin.y + size.height == texture.height());
    if (!alignedStart || !alignedEnd)
        throw GpuError("A copy of a compressed texture must cover whole blocks.");
}

// The rows of a copy between a buffer and a texture must fit the buffer.
VkBufferImageCopy bufferRegion(const Texture& texture, const Buffer& buffer, std::size_t offset,
                               std::size_t bytesPerRow, Origin origin, Size size) {
    const FormatBlock block = formatBlock(texture.pixelFormat());
    // Rounds up to whole blocks: 10 texels in blocks 4 wide need (10 + 3) / 4 = 3 blocks, which at
    // 8 bytes a block makes rowBytes 24.
    const std::size_t blocksWide = (size.width + block.width - 1) / block.width;
    const std::size_t blockRows = (size.height + block.height - 1) / block.height;
    const std::size_t rowBytes = blocksWide * block.bytes;
    // The row stride must be whole blocks because it is converted to texels below. As the callers
    // have turned away empty sizes, rowBytes is above 0, and so is any stride that passes, which
    // makes the division in the next check valid.
    if (bytesPerRow % block.bytes != 0 || bytesPerRow < rowBytes || offset % block.bytes != 0 ||
        offset % 4 != 0) {
        throw GpuError("Invalid row layout for a copy between a buffer and a texture.");
    }
    const std::size_t length = buffer.length();
    // The last row needs only rowBytes, not a full stride: 3 rows of 24 bytes at a stride of 256
    // take 2 * 256 + 24 = 536 bytes, not 768. The division comes first so that the product after
    // it cannot overflow.
    if (offset > length || (blockRows - 1) > (length - offset) / bytesPerRow ||
        (blockRows - 1) * bytesPerRow + rowBytes > length - offset) {
        throw GpuError("A copy reaches outside its buffer.");
    }
    VkBufferImageCopy region{};
    region.bufferOffset = offset;
    // Vulkan takes the row length in texels, not bytes: a stride of 256 with blocks of 8 bytes and
    // 4 texels gives 32 * 4 = 128.
    region.bufferRowLength = static_cast<std::uint32_t>(bytesPerRow / block.bytes * block.width);
    // Zero tells Vulkan to take the image height from the extent, which is enough for a single
    // layer of depth 1.
    region.bufferImageHeight = 0;
    region.imageSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
    region.imageOffset = {static_cast<std::int32_t>(origin.x), static_cast<std::int32_t>(origin.y), 0};
    region.imageExtent = {size.width, size.height, 1};
    return region;
}

}  // namespace

// The parameter is already moved from when the pass is begun, so beginPass goes through the
// member. pass_ is a plain pointer that the copies write through: the pass must stay in place
// until it is ended.
BlitCommandEncoder::BlitCommandEncoder(std::shared_ptr<CommandBuffer> commandBuffer)
    : commandBuffer_(std::move(commandBuffer)), pass_(&commandBuffer_->beginPass(false)) {}

BlitCommandEncoder::~BlitCommandEncoder() {
    // An encoder dropped without endEncoding(), for instance when a refused copy throws, still
    // closes its pass; ended_ prevents a second endPass().
    if (!ended_) commandBuffer_->endPass();
}

void BlitCommandEncoder::requireOpen() const {
    if (ended_) throw GpuError("The blit pass has already ended.");
}

void BlitCommandEncoder::checkDevice(const std::shared_ptr<Buffer>& buffer) const {
    // Must come before the device comparison, which dereferences the pointer.
    if (!buffer) throw GpuError("A copy without its buffer.");
    if (buffer->device() != commandBuffer_->device())
        throw GpuError("A buffer of another GPU device was copied.");
}

void BlitCommandEncoder::checkDevice(const std::shared_ptr<Texture>& texture) const {
    if (!texture) throw GpuError("A copy without its texture.");
    if (texture->device() != commandBuffer_->device())
        throw GpuError("A texture of another GPU device was copied.");
}

void BlitCommandEncoder::copy(std::shared_ptr<Buffer> source, std::size_t sourceOffset,
                              std::shared_ptr<Buffer> destination, std::size_t destinationOffset,
                              std::size_t size) {
    requireOpen();
    checkDevice(source);
    checkDevice(destination);
    if (sourceOffset > source->length() || size > source->length() - sourceOffset ||
        destinationOffset > destination->length() || size > destination->length() - destinationOffset) {
        throw GpuError("A copy reaches outside its buffer.");
    }
    // Comes after the range check, so even an empty copy throws when an offset lies past the end
    // of its buffer. Vulkan does not allow a region of size 0.
    if (size == 0) return;
    // Two half-open ranges overlap when each starts before the other ends: 16 bytes from 0 to 16
    // pass, from 0 to 8 they do not. The sums cannot wrap, since both ranges were found to fit.
    if (source == destination && sourceOffset < destinationOffset + size &&
        destinationOffset < sourceOffset + size) {
        throw GpuError("A copy within one buffer must not overlap itself.");
    }
    // Moves the owners into the command, so the buffers live at least as long as it does; source
    // and destination are empty afterwards.
    pass_->commands.push_back(BufferCopyCommand{
        std::move(source), std::move(destination), {sourceOffset, destinationOffset, size}});
}

void BlitCommandEncoder::copy(std::shared_ptr<Buffer> source, std::size_t sourceOffset,
                              std::size_t sourceBytesPerRow, std::size_t, Size sourceSize,
                              std::shared_ptr<Texture> destination, std::uint32_t destinationSlice,
                              std::uint32_t destinationLevel, Origin destinationOrigin) {
    requireOpen();
    checkDevice(source);
    checkDevice(destination);
    if (empty(sourceSize)) return;
    checkRegion(*destination, destinationSlice, destinationLevel, destinationOrigin, sourceSize);
    // Built before the command because it dereferences both pointers, which the next statement
    // moves from.
    const VkBufferImageCopy region =
        bufferRegion(*destination, *source, sourceOffset, sourceBytesPerRow, destinationOrigin, sourceSize);
    pass_->commands.push_back(BufferToTextureCommand{std::move(source), std::move(destination), region});
}

void BlitCommandEncoder::copy(std::shared_ptr<Texture> source, std::uint32_t sourceSlice,
                              std::uint32_t sourceLevel, Origin sourceOrigin, Size sourceSize,
                              std::shared_ptr<Buffer> destination, std::size_t destinationOffset,
                              std::size_t destinationBytesPerRow, std::size_t) {
    requireOpen();
    checkDevice(source);
    checkDevice(destination);
    if (empty(sourceSize)) return;
    checkRegion(*source, sourceSlice, sourceLevel, sourceOrigin, sourceSize);
    // Here the row layout describes the destination buffer, while the origin and size belong to
    // the source texture.
    const VkBufferImageCopy region = bufferRegion(*source, *destination, destinationOffset,
                                                  destinationBytesPerRow, sourceOrigin, sourceSize);
    pass_->commands.push_back(TextureToBufferCommand{std::move(source), std::move(destination), region});
}

void BlitCommandEncoder::copy(std::shared_ptr<Texture> source, std::uint32_t sourceSlice,
                              std::uint32_t sourceLevel, Origin sourceOrigin, Size sourceSize,
                              std::shared_ptr<Texture> destination, std::uint32_t destinationSlice,
                              std::uint32_t destinationLevel, Origin destinationOrigin) {
    requireOpen();
    checkDevice(source);
    checkDevice(destination);
    if (empty(sourceSize)) return;
    // Refused even when the two regions would not overlap, unlike a copy within one buffer.
    if (source == destination) throw GpuError("A texture cannot be copied into itself.");
    if (source->pixelFormat() != destination->pixelFormat()) {
        throw GpuError("Textures of different formats cannot be copied into each other.");
    }
    checkRegion(*source, sourceSlice, sourceLevel, sourceOrigin, sourceSize);
    // One size has to suit both textures. A partial block at the source's edge must also end at
    // the destination's edge: 2 texels of a 4-wide block cannot go to x = 8 of a texture 12 wide.
    checkRegion(*destination, destinationSlice, destinationLevel, destinationOrigin, sourceSize);
    VkImageCopy region{};
    region.srcSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
    region.srcOffset = {static_cast<std::int32_t>(sourceOrigin.x), static_cast<std::int32_t>(sourceOrigin.y),
                        0};
    region.dstSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
    region.dstOffset = {static_cast<std::int32_t>(destinationOrigin.x),
                        static_cast<std::int32_t>(destinationOrigin.y), 0};
    // The depth is 1 because checkRegion refuses any other.
    region.extent = {sourceSize.width, sourceSize.height, 1};
    pass_->commands.push_back(TextureCopyCommand{std::move(source), std::move(destination), region});
}

void BlitCommandEncoder::endEncoding() {
    // A second call throws instead of being ignored.
    requireOpen();
    // Set before endPass(), so the destructor does not end the pass again if that call throws.
    ended_ = true;
    commandBuffer_->endPass();
}

}  // namespace morvane::platform::gpu
