#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>

namespace morvane::platform::image {

// A pixel format code made of four characters, the first in the most significant byte.
constexpr std::uint32_t fourCharacterCode(char a, char b, char c, char d) {
    return static_cast<std::uint32_t>(static_cast<unsigned char>(a)) << 24 |
           static_cast<std::uint32_t>(static_cast<unsigned char>(b)) << 16 |
           static_cast<std::uint32_t>(static_cast<unsigned char>(c)) << 8 |
           static_cast<std::uint32_t>(static_cast<unsigned char>(d));
}

// A captured picture as the sending side hands it to an encoder: 4-byte pixels in rows of
// `bytesPerRow` bytes, tagged with a four-character format code. The pixels can be reached only
// while the buffer is locked; any number of read locks may be held at once, a write lock alone.
// Memory made by create() is page-aligned so the GPU layer can map it into a texture.
class PixelBuffer {
  public:
    enum class Format : std::uint32_t {
        // Bytes B, G, R, A per pixel: the one format the encoders take.
        bgra32 = fourCharacterCode('B', 'G', 'R', 'A'),
        // Bytes R, G, B, A per pixel.
        rgba32 = fourCharacterCode('R', 'G', 'B', 'A'),
    };

    enum class Access { read, readWrite };

    // A new buffer of its own memory, not cleared. `bytesPerRow` 0 means width x 4. Throws
    // std::invalid_argument for a size of 0, a row shorter than width x 4 or more than 1 GiB of
    // pixels, std::bad_alloc when the memory cannot be had.
    static std::shared_ptr<PixelBuffer> create(std::int64_t width, std::int64_t height,
                                               Format format = Format::bgra32, std::int64_t bytesPerRow = 0);
    // A buffer over memory of the caller's, released with `release` when the buffer goes. A null
    // `base` makes a buffer without pixels (it locks, but has no base address).
    static std::shared_ptr<PixelBuffer> wrap(std::uint8_t* base, std::int64_t width, std::int64_t height,
                                             std::int64_t bytesPerRow, Format format,
                                             std::function<void()> release = {});
    ~PixelBuffer();

    PixelBuffer(const PixelBuffer&) = delete;
    PixelBuffer& operator=(const PixelBuffer&) = delete;

    std::int64_t width() const noexcept { return width_; }
    std::int64_t height() const noexcept { return height_; }
    std::int64_t bytesPerRow() const noexcept { return bytesPerRow_; }
    Format format() const noexcept { return format_; }

    // False when the access conflicts with a lock already held (a write lock excludes all others).
    bool lock(Access access = Access::read);
    // Undoes one successful lock of the same access.
    void unlock(Access access = Access::read);
    bool isLocked() const;
    // The first pixel row while locked, null otherwise (and always null for a buffer without pixels).
    std::uint8_t* baseAddress() const;

  private:
    PixelBuffer(std::uint8_t* base, std::int64_t width, std::int64_t height, std::int64_t bytesPerRow,
                Format format, std::function<void()> release);

    std::uint8_t* base_;
    std::int64_t width_;
    std::int64_t height_;
    std::int64_t bytesPerRow_;
    Format format_;
    std::function<void()> release_;
    mutable std::mutex mutex_;
    int readers_ = 0;
    bool writer_ = false;
};

}  // namespace morvane::platform::image
