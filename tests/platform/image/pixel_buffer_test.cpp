/*
 * Exercises the locking rules, size checks and memory ownership of PixelBuffer. Pixels have an
 * address only under a lock, which is either one writer or several readers. Every successful lock
 * needs its own unlock.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <stdexcept>
#include <vector>

#include "platform/image/pixel_buffer.h"

namespace morvane::platform::image {
namespace {

TEST(PixelBuffer, PixelsAreReachableOnlyWhileLocked) {
    auto buffer = PixelBuffer::create(130, 3);
    // With no stride given, a row is packed: 130 pixels of 4 bytes.
    EXPECT_EQ(buffer->bytesPerRow(), 520);
    EXPECT_EQ(buffer->format(), PixelBuffer::Format::bgra32);
    EXPECT_EQ(static_cast<std::uint32_t>(PixelBuffer::Format::bgra32), 0x42475241u);
    EXPECT_EQ(buffer->baseAddress(), nullptr);

    ASSERT_TRUE(buffer->lock(PixelBuffer::Access::readWrite));
    ASSERT_NE(buffer->baseAddress(), nullptr);
    buffer->baseAddress()[520 * 3 - 1] = 7;
    EXPECT_FALSE(buffer->lock(PixelBuffer::Access::read));
    buffer->unlock(PixelBuffer::Access::readWrite);

    ASSERT_TRUE(buffer->lock());
    // Read locks are counted, so two are held now and the first unlock below leaves the buffer
    // locked.
    ASSERT_TRUE(buffer->lock());
    EXPECT_FALSE(buffer->lock(PixelBuffer::Access::readWrite));
    EXPECT_EQ(buffer->baseAddress()[520 * 3 - 1], 7);
    buffer->unlock();
    EXPECT_TRUE(buffer->isLocked());
    buffer->unlock();
    EXPECT_FALSE(buffer->isLocked());
    EXPECT_EQ(buffer->baseAddress(), nullptr);
}

TEST(PixelBuffer, RefusesImpossibleGeometry) {
    EXPECT_THROW(PixelBuffer::create(0, 1), std::invalid_argument);
    // Four pixels need 16 bytes, one more than this stride.
    EXPECT_THROW(PixelBuffer::create(4, 1, PixelBuffer::Format::bgra32, 15), std::invalid_argument);
    // At 4 bytes a pixel this would be 2^32 bytes.
    EXPECT_THROW(PixelBuffer::create(1 << 15, 1 << 15), std::invalid_argument);
}

TEST(PixelBuffer, WrappedMemoryIsReleasedWithTheBuffer) {
    std::vector<std::uint8_t> pixels(64 * 2);
    bool released = false;
    {
        auto buffer = PixelBuffer::wrap(pixels.data(), 10, 2, 64, PixelBuffer::Format::rgba32,
                                        [&released] { released = true; });
        ASSERT_TRUE(buffer->lock());
        EXPECT_EQ(buffer->baseAddress(), pixels.data());
        buffer->unlock();
    }
    // The only handle went at the end of the block, and the callback ran with it.
    EXPECT_TRUE(released);
}

}  // namespace
}  // namespace morvane::platform::image
