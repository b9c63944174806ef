#pragma once

#include <cstddef>
#include <cstdint>

namespace morvane::codec::native {

// The 32-byte header of a whole-frame packet, all integers big-endian:
//   0 "QK5K", 4 version 0 1, 6 kind (high byte 0, low byte 0...3), 8 width, 12 height,
//   16 id (64 bits), 24 raw size (width x height x 4), 28 payload size; then the payload.
// Kind bit 0 marks an XOR delta against the previous frame, bit 1 an LZ4 payload.
inline constexpr std::size_t frameHeaderBytes = 32;
inline constexpr std::uint16_t frameKindDelta = 1;
inline constexpr std::uint16_t frameKindCompressed = 2;

// In host byte order.
struct QKFrameHeader {
    std::uint16_t kind;
    std::uint32_t width;
    std::uint32_t height;
    std::uint64_t id;
    std::uint32_t raw_size;
    std::uint32_t payload_size;
};

// Writes the 32 header bytes. 1 on success; 0, writing nothing, for a missing pointer, a length
// below 32 or a record that breaks the header rule (a picture of 1...5120 x 1...2880, kind at most
// 3, id not 0, raw size width x height x 4, payload of 1 to raw size bytes and exactly raw size
// for the stored kinds 0 and 1).
int qk_write_header(std::uint8_t* out, std::size_t out_length, const QKFrameHeader* header);

// Reads and checks the header of a whole packet, which must be exactly 32 + payload size bytes.
// 1 on success with the record filled; 0 otherwise, with the record untouched.
int qk_read_header(const std::uint8_t* packet, std::size_t packet_length, QKFrameHeader* header_out);

}  // namespace morvane::codec::native
