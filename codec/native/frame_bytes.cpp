/*
 * Stateless helpers over BGRA frame bytes: one XORs two ranges into a third, the other drops the
 * gap after each source row by copying row by row into a packed picture.
 */
#include "codec/native/frame_bytes.h"

#include <cstring>

#include "codec/native/tile_geometry.h"

namespace morvane::codec::native {

void qk_xor(std::uint8_t* destination, const std::uint8_t* a, const std::uint8_t* b, std::size_t count) {
    // Byte by byte on purpose: destination may alias either input, and the compiler vectorises it.
    for (std::size_t i = 0; i < count; ++i)
        destination[i] = static_cast<std::uint8_t>(a[i] ^ b[i]);
}

int qk_pack_bgra(std::uint8_t* destination, std::uint64_t destination_length, const std::uint8_t* source,
                 std::uint64_t source_stride, std::uint32_t width, std::uint32_t height) {
    if (width == 0 || height == 0 || width > maximumPictureWidth || height > maximumPictureHeight) return 0;
    if (destination == nullptr || source == nullptr) return 0;
    // With the size checked first, row x height is at most 20,480 x 2880 = 58,982,400, so of the
    // products below only the one with the caller's stride can overflow.
    const std::uint64_t row = std::uint64_t{width} * 4;
    if (source_stride < row || destination_length < row * height) return 0;
    std::uint64_t span = 0;
    if (__builtin_mul_overflow(source_stride, std::uint64_t{height}, &span)) return 0;
    for (std::uint32_t r = 0; r < height; ++r)
        std::memcpy(destination + r * row, source + r * source_stride, row);
    return 1;
}

}  // namespace morvane::codec::native
