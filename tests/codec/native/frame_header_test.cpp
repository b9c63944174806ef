/*
 * Tests the 32-byte header of a whole-frame packet, in both directions, and the two byte helpers
 * that XOR buffers and pack padded rows. Unlike a hand-built packet, the valid ones here come from
 * the writer itself, so the first test pins its output to literal bytes before the others rely on
 * it. Refusal cases then spoil single fields of such a packet or record and check that nothing was
 * written to the output.
 */
#include "codec/native/frame_header.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <vector>

#include "codec/native/frame_bytes.h"

namespace morvane::codec::native {
namespace {

using Bytes = std::vector<std::uint8_t>;

// A 16 x 8 picture has 16 x 8 x 4 = 512 raw bytes, so a payload size of 512 means as large as the
// raw data.
QKFrameHeader record(std::uint16_t kind, std::uint32_t payload) {
    return QKFrameHeader{kind, 16, 8, 42, 512, payload};
}

// Writes the header over the first 32 bytes and leaves 0x5A in the payload. The size matches the
// payload size exactly, as the reader requires.
Bytes packet(const QKFrameHeader& header) {
    Bytes out(32 + header.payload_size, 0x5A);
    EXPECT_EQ(qk_write_header(out.data(), out.size(), &header), 1);
    return out;
}

TEST(FrameHeader, WritesTheLayoutAndReadsItBack) {
    // Width, height and id are made of differing bytes, so swapped bytes or fields cannot go
    // unnoticed.
    const QKFrameHeader header{3, 0x1234, 0x0567, 0x0102030405060708, 0x1234 * 0x0567 * 4, 99};
    Bytes bytes = packet(header);
    const Bytes expected = {'Q', 'K', '5',  'K',  0, 1, 0, 3, 0, 0, 0x12, 0x34,
                            0,   0,   0x05, 0x67, 1, 2, 3, 4, 5, 6, 7,    8};
    // The literal bytes end with the id at byte 24; the raw and payload sizes behind it are
    // checked through the reader below.
    EXPECT_EQ(Bytes(bytes.begin(), bytes.begin() + 24), expected);
    QKFrameHeader read{};
    ASSERT_EQ(qk_read_header(bytes.data(), bytes.size(), &read), 1);
    EXPECT_EQ(read.kind, 3);
    EXPECT_EQ(read.width, 0x1234u);
    EXPECT_EQ(read.height, 0x0567u);
    EXPECT_EQ(read.id, 0x0102030405060708u);
    EXPECT_EQ(read.raw_size, header.raw_size);
    EXPECT_EQ(read.payload_size, 99u);

    // A compressed payload may be as large as the raw size.
    Bytes kind2 = packet(record(2, 512));
    EXPECT_EQ(qk_read_header(kind2.data(), kind2.size(), &read), 1);
}

TEST(FrameHeader, RefusesBadHeaders) {
    struct Case {
        const char* name;
        std::function<void(Bytes&)> change;
    };
    // The changes rely on big-endian fields at fixed places: 0x14 and 0x01 in bytes 10 and 11 make
    // a width of 0x1401 = 5121, and 0x0B and 0x41 in bytes 14 and 15 a height of 0x0B41 = 2881.
    // Setting byte 27 turns the raw size 512 into 513. For the payload size 0 the packet is cut to
    // 32 bytes, so that its length still agrees.
    const std::vector<Case> cases = {
        {"31 bytes", [](Bytes& b) { b.resize(31); }},
        {"one byte more than the payload", [](Bytes& b) { b.push_back(0); }},
        {"one byte less than the payload", [](Bytes& b) { b.pop_back(); }},
        {"magic", [](Bytes& b) { b[0] = 'q'; }},
        {"version byte 4", [](Bytes& b) { b[4] = 1; }},
        {"version byte 5 = 2", [](Bytes& b) { b[5] = 2; }},
        {"byte 6 not 0", [](Bytes& b) { b[6] = 1; }},
        {"kind 4", [](Bytes& b) { b[7] = 4; }},
        {"width 5121", [](Bytes& b) { b[10] = 0x14, b[11] = 0x01; }},
        {"height 2881", [](Bytes& b) { b[14] = 0x0B, b[15] = 0x41; }},
        {"width 0", [](Bytes& b) { b[11] = 0; }},
        {"id 0", [](Bytes& b) { b[23] = 0; }},
        {"raw size not width x height x 4", [](Bytes& b) { b[27] = 1; }},
        {"stored kind with payload below raw size", [](Bytes& b) { b[7] = 1, b[31] = 0xFF, b.pop_back(); }},
        {"payload size 0", [](Bytes& b) { b[30] = 0, b[31] = 0, b.resize(32); }},
    };
    for (const Case& c : cases) {
        // Kind 2 with half the raw size as payload is valid before the change.
        Bytes bytes = packet(record(2, 256));
        c.change(bytes);
        QKFrameHeader read{};
        // The packet has id 42, so a 7 that is still there shows the reader did not touch the
        // record.
        read.id = 7;
        EXPECT_EQ(qk_read_header(bytes.data(), bytes.size(), &read), 0) << c.name;
        EXPECT_EQ(read.id, 7u) << c.name;
    }
    Bytes kind0 = packet(record(0, 512));
    kind0[31] = 0xFF;  // payload size 511 with a stored kind
    kind0.pop_back();
    QKFrameHeader read{};
    EXPECT_EQ(qk_read_header(kind0.data(), kind0.size(), &read), 0);
}

TEST(FrameHeader, WriterRefusesBadRecords) {
    Bytes out(32, 0xEE);
    // Kinds 0 and 1 need a payload of exactly the raw size, 512. Kind 2 may have less, but neither
    // 0 nor more than 512.
    std::vector<QKFrameHeader> bad = {record(0, 511), record(1, 511), record(4, 512), record(2, 0),
                                      record(2, 513)};
    bad.push_back({0, 16, 8, 0, 512, 512});
    bad.push_back({0, 16, 8, 1, 516, 516});
    // Raw and payload size fit the width of 5121, so the limit on the width has to refuse this
    // record.
    bad.push_back({0, 5121, 1, 1, 5121 * 4, 5121 * 4});
    for (const QKFrameHeader& header : bad)
        EXPECT_EQ(qk_write_header(out.data(), out.size(), &header), 0);
    // One buffer serves all the calls above, so this single comparison covers every refused
    // record.
    EXPECT_EQ(out, Bytes(32, 0xEE));
    const QKFrameHeader good = record(0, 512);
    EXPECT_EQ(qk_write_header(out.data(), 31, &good), 0);
    EXPECT_EQ(qk_write_header(nullptr, 32, &good), 0);
    EXPECT_EQ(qk_write_header(out.data(), 32, nullptr), 0);
}

TEST(FrameBytes, XorWorksInPlace) {
    Bytes a = {1, 2, 3, 0xFF}, b = {1, 0, 0xF0, 0x0F};
    Bytes out(4);
    qk_xor(out.data(), a.data(), b.data(), 4);
    EXPECT_EQ(out, (Bytes{0, 2, 0xF3, 0xF0}));
    // The target is also the first source, which must give the same bytes as a separate target.
    qk_xor(a.data(), a.data(), b.data(), 4);
    EXPECT_EQ(a, out);
}

// Rows of 12 bytes lie 16 apart, so bytes 0 to 11 and 16 to 27 are kept and the four after each
// row are dropped.
TEST(FrameBytes, PackCopiesRowsAndDropsTheStridePadding) {
    const std::uint32_t width = 3, height = 2;
    Bytes source(2 * 16);
    for (std::size_t i = 0; i < source.size(); ++i)
        source[i] = static_cast<std::uint8_t>(i);
    Bytes out(width * 4 * height, 0xEE);
    ASSERT_EQ(qk_pack_bgra(out.data(), out.size(), source.data(), 16, width, height), 1);
    Bytes expected;
    for (std::uint8_t i = 0; i < 12; ++i)
        expected.push_back(i);
    for (std::uint8_t i = 16; i < 28; ++i)
        expected.push_back(i);
    EXPECT_EQ(out, expected);

    Bytes untouched(out.size(), 0xEE);
    Bytes target = untouched;
    // A stride of 11 is shorter than the 12 bytes of a row.
    EXPECT_EQ(qk_pack_bgra(target.data(), target.size(), source.data(), width * 4 - 1, width, height), 0);
    EXPECT_EQ(qk_pack_bgra(target.data(), target.size() - 1, source.data(), 16, width, height), 0);
    EXPECT_EQ(qk_pack_bgra(target.data(), target.size(), source.data(), 16, 0, height), 0);
    EXPECT_EQ(qk_pack_bgra(target.data(), target.size(), source.data(), 16, width, 0), 0);
    // The capacity is given as the largest 64-bit value, so a target that is too small cannot be
    // the reason for refusing the oversized width and height.
    EXPECT_EQ(qk_pack_bgra(target.data(), ~0ull, source.data(), 16, 5121, 1), 0);
    EXPECT_EQ(qk_pack_bgra(target.data(), ~0ull, source.data(), 16, 1, 2881), 0);
    // The stride is 2^63, and two rows of it make 2^64, which wraps to 0 in 64 bits.
    EXPECT_EQ(qk_pack_bgra(target.data(), target.size(), source.data(), ~0ull / 2 + 1, width, height), 0)
        << "stride times height overflows";
    EXPECT_EQ(qk_pack_bgra(nullptr, target.size(), source.data(), 16, width, height), 0);
    EXPECT_EQ(qk_pack_bgra(target.data(), target.size(), nullptr, 16, width, height), 0);
    EXPECT_EQ(target, untouched);
}

}  // namespace
}  // namespace morvane::codec::native
