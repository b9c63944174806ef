/*
 * Holds picture memory, its geometry and the locks that guard access to it. Both create and wrap
 * pass through checkGeometry before a buffer exists, and both leave the freeing of memory to a
 * release function that the destructor runs. The lock state and the address are read under one
 * mutex.
 */
#include "platform/image/pixel_buffer.h"

#include <sys/mman.h>
#include <unistd.h>

#include <new>
#include <stdexcept>

namespace morvane::platform::image {

namespace {

constexpr std::int64_t maximumPixelBytes = std::int64_t{1} << 30;

void checkGeometry(std::int64_t width, std::int64_t height, std::int64_t bytesPerRow) {
    // The order matters: width is bounded before it is multiplied by 4, and bytesPerRow is at
    // least 4 by the time it divides. Dividing avoids an overflowing product: rows of 16384 bytes
    // allow 65536 rows.
    if (width < 1 || height < 1 || width > maximumPixelBytes / 4 || bytesPerRow < width * 4 ||
        bytesPerRow > maximumPixelBytes || height > maximumPixelBytes / bytesPerRow) {
        throw std::invalid_argument("Invalid pixel buffer geometry.");
    }
}

}  // namespace

std::shared_ptr<PixelBuffer> PixelBuffer::create(std::int64_t width, std::int64_t height, Format format,
                                                 std::int64_t bytesPerRow) {
    // An unusable width skips the default, leaving bytesPerRow 0 for checkGeometry to refuse.
    if (bytesPerRow == 0 && width > 0 && width <= maximumPixelBytes / 4) bytesPerRow = width * 4;
    checkGeometry(width, height, bytesPerRow);
    const long pageValue = sysconf(_SC_PAGESIZE);
    const std::int64_t page = pageValue > 0 ? pageValue : 4096;
    // Rounds up to whole pages: 100 x 10 pixels take 4000 bytes, which become 4096 with 4096-byte
    // pages.
    const auto length = static_cast<std::size_t>((bytesPerRow * height + page - 1) / page * page);
    void* memory = mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (memory == MAP_FAILED) throw std::bad_alloc();
    auto* base = static_cast<std::uint8_t*>(memory);
    return std::shared_ptr<PixelBuffer>(
        new PixelBuffer(base, width, height, bytesPerRow, format, [base, length] { munmap(base, length); }));
}

std::shared_ptr<PixelBuffer> PixelBuffer::wrap(std::uint8_t* base, std::int64_t width, std::int64_t height,
                                               std::int64_t bytesPerRow, Format format,
                                               std::function<void()> release) {
    checkGeometry(width, height, bytesPerRow);
    return std::shared_ptr<PixelBuffer>(
        new PixelBuffer(base, width, height, bytesPerRow, format, std::move(release)));
}

PixelBuffer::PixelBuffer(std::uint8_t* base, std::int64_t width, std::int64_t height,
                         std::int64_t bytesPerRow, Format format, std::function<void()> release)
    : base_(base),
      width_(width),
      height_(height),
      bytesPerRow_(bytesPerRow),
      format_(format),
      release_(std::move(release)) {}

PixelBuffer::~PixelBuffer() {
    if (release_) release_();
}

bool PixelBuffer::lock(Access access) {
    std::lock_guard guard(mutex_);
    // A conflict is reported at once; the call never waits for the other lock to go.
    if (writer_) return false;
    if (access == Access::readWrite) {
        if (readers_ > 0) return false;
        writer_ = true;
    } else {
        ++readers_;
    }
    return true;
}

void PixelBuffer::unlock(Access access) {
    std::lock_guard guard(mutex_);
    if (access == Access::readWrite) {
        writer_ = false;
    } else if (readers_ > 0) {
        --readers_;
    }
}

bool PixelBuffer::isLocked() const {
    std::lock_guard guard(mutex_);
    return writer_ || readers_ > 0;
}

std::uint8_t* PixelBuffer::baseAddress() const {
    std::lock_guard guard(mutex_);
    // Tests the state directly, because isLocked would take the same non-recursive mutex again and
    // deadlock.
    return writer_ || readers_ > 0 ? base_ : nullptr;
}

}  // namespace morvane::platform::image
