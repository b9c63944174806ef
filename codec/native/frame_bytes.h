#pragma once

#include <cstddef>
#include <cstdint>

namespace morvane::codec::native {

// destination[i] = a[i] ^ b[i] for every i below count; destination may be a or b.
void qk_xor(std::uint8_t* destination, const std::uint8_t* a, const std::uint8_t* b, std::size_t count);

// Copies `height` rows of width x 4 bytes from rows `source_stride` bytes apart into tightly packed
// rows. 1 on success; 0, copying nothing, for a size of 0 or above 5120 x 2880, a missing pointer,
// a stride below width x 4, a destination below width x 4 x height bytes or a stride whose product
// with the height overflows. The source must hold (height - 1) x stride + width x 4 bytes.
int qk_pack_bgra(std::uint8_t* destination, std::uint64_t destination_length, const std::uint8_t* source,
                 std::uint64_t source_stride, std::uint32_t width, std::uint32_t height);

}  // namespace morvane::codec::native
