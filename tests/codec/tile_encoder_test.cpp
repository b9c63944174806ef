#include <gtest/gtest.h>

#include <cstring>
#include <deque>
#include <future>
#include <optional>
#include <random>

#include "codec/native/tile_header.h"
#include "codec/tile_decoder.h"
#include "codec/tile_encoder.h"
#include "platform/image/pixel_buffer.h"
#include "raw_tile_fixtures.h"

namespace morvane::codec {
namespace {

using platform::image::PixelBuffer;
using testing::errorText;
using testing::randomBytes;

native::QKTileHeader headerOf(const EncodedTiles& encoded) {
    native::QKTileHeader header{};
    EXPECT_EQ(native::qk_read_tile_header(encoded.packet.data(), encoded.packet.size(), &header), 1);
    return header;
}

std::uint16_t listedTile(const EncodedTiles& encoded, std::size_t k) {
    return link::readBigEndian16(encoded.packet.data() + 32 + 2 * k);
}

TEST(TileEncoder, SendsEverythingFirstThenOnlyChangedTiles) {
    TileEncoder encoder;
    std::vector<std::uint8_t> picture(1280 * 720 * 4, 0x20);
    auto first = encoder.encode(picture.data(), 1280 * 4, 1280, 720, 1);
    ASSERT_TRUE(first.has_value());
    EXPECT_EQ(first->count, 120);
    EXPECT_EQ(first->total, 120);
    EXPECT_EQ(headerOf(*first).kind, 3);  // a flat picture compresses
    EXPECT_GE(first->scanMilliseconds, 0);
    EXPECT_GE(first->encodeMilliseconds, 0);

    EXPECT_FALSE(encoder.encode(picture.data(), 1280 * 4, 1280, 720, 2).has_value());

    picture[(70 * 1280 + 200) * 4 + 1] = 0x99;
    auto one = encoder.encode(picture.data(), 1280 * 4, 1280, 720, 2);
    ASSERT_TRUE(one.has_value());
    EXPECT_EQ(one->count, 1);
    EXPECT_EQ(listedTile(*one, 0), 11);
    EXPECT_EQ(headerOf(*one).kind & 1, 0);

    // Another size starts over with a full update, even when it is smaller.
    auto resized = encoder.encode(picture.data(), 640 * 4, 640, 720, 3);
    ASSERT_TRUE(resized.has_value());
    EXPECT_EQ(resized->count, 60);
    EXPECT_EQ(headerOf(*resized).kind & 1, 1);
}

TEST(TileEncoder, StoresIncompressibleTilesAsTheyAre) {
    TileEncoder encoder;
    // 768 rows: edge tiles would carry zero rows, which compress.
    auto noise = randomBytes(1280 * 768 * 4, 3);
    auto encoded = encoder.encode(noise.data(), 1280 * 4, 1280, 768, 1);
    ASSERT_TRUE(encoded.has_value());
    auto header = headerOf(*encoded);
    EXPECT_EQ(header.kind, 1);
    EXPECT_EQ(header.payload_size, 120u * 32768);
}

TEST(TileEncoder, RefusesImpossibleCaptures) {
    TileEncoder encoder;
    std::vector<std::uint8_t> picture(1280 * 720 * 4);
    EXPECT_EQ(errorText([&] { encoder.encode(picture.data(), 1280 * 4 - 1, 1280, 720, 1); }),
              "Invalid tile capture dimensions.");
    EXPECT_EQ(errorText([&] { encoder.encode(nullptr, 1280 * 4, 1280, 720, 1); }),
              "Invalid tile capture dimensions.");
    EXPECT_EQ(errorText([&] { encoder.encode(picture.data(), 5121 * 4, 5121, 1, 1); }),
              "Invalid tile capture dimensions.");
    EXPECT_EQ(errorText([&] { encoder.encode(picture.data(), 4, 1, 0, 1); }),
              "Invalid tile capture dimensions.");
}

TEST(TileEncoder, HeaderRefusalComesAfterTheBaselineMoved) {
    TileEncoder encoder;
    std::vector<std::uint8_t> picture(256 * 64 * 4, 5);
    EXPECT_EQ(errorText([&] { encoder.encode(picture.data(), 256 * 4, 256, 64, 0); }),
              "Could not encode tile header.");
    EXPECT_FALSE(encoder.encode(picture.data(), 256 * 4, 256, 64, 1).has_value());
}

TEST(TileEncoder, ReadsBGRAPixelBuffersAndAlwaysUnlocksThem) {
    TileEncoder encoder;
    auto buffer = PixelBuffer::create(300, 100, PixelBuffer::Format::bgra32, 1280);
    ASSERT_TRUE(buffer->lock(PixelBuffer::Access::readWrite));
    std::memset(buffer->baseAddress(), 0x11, 1280 * 100);
    buffer->unlock(PixelBuffer::Access::readWrite);
    auto encoded = encoder.encode(*buffer, 1);
    ASSERT_TRUE(encoded.has_value());
    EXPECT_EQ(encoded->count, 6);
    EXPECT_FALSE(buffer->isLocked());
    // An id of 0 fails inside the call; the buffer is unlocked all the same.
    EXPECT_EQ(errorText([&] { encoder.encode(*buffer, 0); }), "");  // unchanged picture: nothing to send
    ASSERT_TRUE(buffer->lock(PixelBuffer::Access::readWrite));
    buffer->baseAddress()[0] = 0;
    buffer->unlock(PixelBuffer::Access::readWrite);
    EXPECT_EQ(errorText([&] { encoder.encode(*buffer, 0); }), "Could not encode tile header.");
    EXPECT_FALSE(buffer->isLocked());

    auto rgba = PixelBuffer::create(300, 100, PixelBuffer::Format::rgba32);
    EXPECT_EQ(errorText([&] { encoder.encode(*rgba, 2); }), "Could not read the BGRA capture.");
    ASSERT_TRUE(buffer->lock(PixelBuffer::Access::readWrite));
    EXPECT_EQ(errorText([&] { encoder.encode(*buffer, 2); }), "Could not read the BGRA capture.");
    buffer->unlock(PixelBuffer::Access::readWrite);

    auto empty = PixelBuffer::wrap(nullptr, 300, 100, 1200, PixelBuffer::Format::bgra32);
    EXPECT_EQ(errorText([&] { encoder.encode(*empty, 2); }), "Empty capture.");
    EXPECT_FALSE(empty->isLocked());
}

// A packet written into the memory of one sent before, larger or smaller, equals a fresh one.
TEST(TileEncoder, WritesTheSamePacketIntoAReusedBuffer) {
    TileEncoder fresh, reusing;
    auto picture = randomBytes(1280 * 720 * 4, 5);
    std::uint64_t id = 1;
    const auto both = [&] {
        auto expected = fresh.encode(picture.data(), 1280 * 4, 1280, 720, id);
        auto got = reusing.encode(picture.data(), 1280 * 4, 1280, 720, id);
        ++id;
        EXPECT_EQ(got->packet, expected->packet) << "frame " << id - 1;
        return std::move(got->packet);
    };
    auto large = both();  // every tile, uncompressed
    std::fill(picture.begin(), picture.begin() + 1280 * 4 * 64, 0x33);
    reusing.reusePacket(std::move(large));
    auto small = both();  // one row of tiles, flat: compressed, in the large packet's memory
    for (std::size_t i = 0; i < picture.size(); i += 7)
        picture[i] ^= 0x5A;
    reusing.reusePacket(std::move(small));
    both();  // every tile again: grows back within that memory
    reusing.reusePacket(std::vector<std::uint8_t>(40, 0xEE));
    picture[0] ^= 1;
    both();  // a buffer too small for the packet is not used
}

// Gathering picture N + 1 on another thread while the tiles of picture N are packed, into a
// picture buffer that changes as soon as a gather has returned, gives the packets of the one-call
// form: across size changes, pictures that did not change, and both payload forms.
TEST(TileEncoder, TwoStagesOverlappedGiveTheOneCallPackets) {
    std::mt19937 random(23);
    TileEncoder oneCall, staged;
    TileDecoder decoder;
    std::vector<std::uint8_t> shown;
    std::optional<GatheredTiles> packing;
    std::vector<std::uint8_t> expected;
    std::uint64_t id = 1;
    std::size_t packets = 0;
    const auto packAndCheck = [&](std::uint64_t frame) {
        if (!packing) return;
        EncodedTiles encoded = staged.pack(*packing);
        ASSERT_EQ(encoded.packet, expected) << "frame " << frame;
        auto update = decoder.decode(encoded.packet);
        testing::applyRawTiles(update, shown);
        staged.reusePacket(std::move(encoded.packet));
        ++packets;
    };
    struct Size {
        std::int64_t width, height;
    };
    std::vector<std::uint8_t> picture;
    for (Size size : {Size{1280, 720}, Size{130, 70}, Size{2560, 1440}}) {
        const std::size_t stride = size.width * 4;
        picture.assign(stride * size.height, 0x10);
        for (std::size_t i = 0; i < picture.size() / 3; ++i)
            picture[i] = static_cast<std::uint8_t>(random());
        for (int step = 0; step < 10; ++step) {
            if (step % 4 != 3) {
                for (int e = 0; e < 4; ++e) {
                    const std::int64_t x = random() % size.width, y = random() % size.height;
                    const std::int64_t w = 1 + random() % std::min<std::int64_t>(size.width - x, 600);
                    const std::int64_t h = 1 + random() % std::min<std::int64_t>(size.height - y, 300);
                    const bool noise = step % 2 == 0;
                    for (std::int64_t r = y; r < y + h; ++r)
                        for (std::int64_t c = x * 4; c < (x + w) * 4; ++c)
                            picture[r * stride + c] = noise ? static_cast<std::uint8_t>(random()) : 0x40;
                }
            }
            auto reference = oneCall.encode(picture.data(), stride, size.width, size.height, id);
            // Frame id - 1 is packed while this picture is gathered.
            auto gathering = std::async(std::launch::async, [&] {
                return staged.gather(picture.data(), stride, size.width, size.height, id);
            });
            packAndCheck(id - 1);
            auto gathered = gathering.get();
            if (packing) staged.reuseStore(std::move(*packing));
            packing.reset();
            ASSERT_EQ(gathered.has_value(), reference.has_value()) << "frame " << id;
            if (!reference) continue;
            EXPECT_EQ(gathered->count(), reference->count);
            EXPECT_EQ(gathered->total(), reference->total);
            expected = std::move(reference->packet);
            packing = std::move(gathered);
            ++id;
        }
    }
    packAndCheck(id - 1);
    EXPECT_EQ(packets, id - 1);
    EXPECT_TRUE(shown == picture);
}

// Every tile of the update lies outside the picture as zeros: the slots of edge tiles are padded.
void expectZeroPadding(const TileUpdate& update) {
    const std::int64_t columns = native::tileColumns(update.width);
    for (std::size_t k = 0; k < update.indices.size(); ++k) {
        const std::int64_t t = update.indices[k];
        const std::int64_t length = std::min<std::int64_t>(128, update.width - t % columns * 128) * 4;
        const std::int64_t rows = std::min<std::int64_t>(64, update.height - t / columns * 64);
        const std::uint8_t* slot = update.storage->pointer() + k * 32768;
        for (std::int64_t r = 0; r < 64; ++r)
            for (std::int64_t c = r < rows ? length : 0; c < 512; ++c)
                ASSERT_EQ(slot[r * 512 + c], 0) << "tile " << t << " row " << r << " byte " << c;
    }
}

// Pictures lent to the encoder instead of copied, each packed on another thread while the next is
// gathered: every packet decodes to its picture, through pictures that did not change, other
// strides, a switch to copied pictures and back, a size that is not a multiple of the tile size,
// a refused picture and a refused packet.
TEST(TileEncoder, LentPicturesDecodeToEveryPicture) {
    std::mt19937 random(31);
    TileEncoder encoder;
    TileDecoder decoder;
    std::vector<std::uint8_t> shown;
    // A lent picture stays unchanged until the next gather and its own pack have returned: each
    // step makes a new one, and the last three stay.
    std::deque<std::vector<std::uint8_t>> pictures;
    std::optional<GatheredTiles> packing;
    std::vector<std::uint8_t> packingPicture;
    std::uint64_t id = 1;
    struct Step {
        std::int64_t width, height;
        std::size_t padding;
        bool lent;
        int edits;
        bool full;
    };
    const std::vector<Step> steps{
        {1280, 720, 0, true, 3, true},   {1280, 720, 0, true, 3, false}, {1280, 720, 0, true, 0, false},
        {1280, 720, 36, true, 2, false}, {1280, 720, 0, false, 2, true}, {1280, 720, 0, false, 2, false},
        {1280, 720, 0, true, 2, false},  {1280, 720, 0, true, 2, false}, {130, 70, 8, true, 2, true},
        {130, 70, 0, true, 2, false},    {130, 70, 0, true, 0, false},   {130, 70, 0, false, 1, true},
        {130, 70, 0, true, 1, false},
    };
    std::int64_t width = 0, height = 0;
    std::vector<std::uint8_t> current;
    const auto packAndCheck = [&] {
        if (!packing) return;
        EncodedTiles encoded = encoder.pack(*packing);
        auto update = decoder.decode(encoded.packet);
        expectZeroPadding(update);
        testing::applyRawTiles(update, shown);
        ASSERT_TRUE(shown == packingPicture) << "frame " << update.id;
        encoder.reusePacket(std::move(encoded.packet));
    };
    // Gathering's side: the store of tiles packed goes back once gathering has returned.
    const auto packed = [&] {
        if (packing) encoder.reuseStore(std::move(*packing));
        packing.reset();
    };
    for (std::size_t s = 0; s < steps.size(); ++s) {
        const Step& step = steps[s];
        if (step.width != width || step.height != height) {
            width = step.width;
            height = step.height;
            current.assign(width * height * 4, 0x10);
            for (std::size_t i = 0; i < current.size() / 3; ++i)
                current[i] = static_cast<std::uint8_t>(random());
        }
        for (int e = 0; e < step.edits; ++e) {
            const std::int64_t x = random() % width, y = random() % height;
            const std::int64_t w = 1 + random() % std::min<std::int64_t>(width - x, 500);
            const std::int64_t h = 1 + random() % std::min<std::int64_t>(height - y, 200);
            for (std::int64_t r = y; r < y + h; ++r)
                for (std::int64_t c = x * 4; c < (x + w) * 4; ++c)
                    current[r * width * 4 + c] = static_cast<std::uint8_t>(random());
        }
        // The picture as handed to the encoder: rows of width x 4 bytes and `padding` more, which
        // differ from one picture to the next and must be ignored.
        const std::size_t stride = width * 4 + step.padding;
        std::vector<std::uint8_t> given(stride * height, static_cast<std::uint8_t>(s));
        for (std::int64_t r = 0; r < height; ++r)
            std::copy_n(current.begin() + r * width * 4, width * 4, given.begin() + r * stride);
        pictures.push_back(std::move(given));
        if (pictures.size() > 3) pictures.pop_front();
        const std::uint8_t* picture = pictures.back().data();
        auto gathering = std::async(std::launch::async, [&] {
            return step.lent ? encoder.gatherLent(picture, stride, width, height, id)
                             : encoder.gather(picture, stride, width, height, id);
        });
        packAndCheck();
        auto gathered = gathering.get();
        packed();
        ASSERT_EQ(gathered.has_value(), step.edits > 0) << "step " << s;
        if (!gathered) continue;
        EXPECT_EQ(gathered->full(), step.full) << "step " << s;
        packing = std::move(gathered);
        packingPicture = current;
        ++id;
    }
    packAndCheck();
    packed();

    // A refused picture leaves nothing lent to compare with: the next picture goes whole.
    EXPECT_EQ(errorText([&] { encoder.gatherLent(pictures.back().data(), 4, width, height, id); }),
              "Invalid tile capture dimensions.");
    auto whole = encoder.gatherLent(pictures.back().data(), width * 4, width, height, id);
    ASSERT_TRUE(whole.has_value());
    EXPECT_TRUE(whole->full());
    EXPECT_EQ(whole->count(), whole->total());
    encoder.reuseStore(std::move(*whole));

    // A refused packet comes after the lent picture became the baseline, as with a copied one: the
    // next packet lists only what changed since the refused picture.
    std::vector<std::uint8_t> refused = current, next = current;
    refused[0] ^= 1;
    next[0] ^= 1;
    next[(width * 40 + 129) * 4] ^= 1;
    auto gathered = encoder.gatherLent(refused.data(), width * 4, width, height, 0);
    ASSERT_TRUE(gathered.has_value());
    EXPECT_EQ(errorText([&] { encoder.pack(*gathered); }), "Could not encode tile header.");
    auto after = encoder.gatherLent(next.data(), width * 4, width, height, id);
    ASSERT_TRUE(after.has_value());
    ASSERT_EQ(after->count(), 1);
    auto update = decoder.decode(encoder.pack(*after).packet);
    EXPECT_EQ(update.indices, std::vector<std::uint16_t>{1});
}

// A lent picture that announces the next one compares both pairs in one pass; the packets equal
// those of an encoder told nothing, whether the announced picture comes, another one comes in its
// place, a copied one or one of another size comes, or a refused call comes between.
TEST(TileEncoder, AnnouncedPicturesGiveThePacketsOfUnannouncedOnes) {
    std::mt19937 random(41);
    const auto picturesOf = [&](std::int64_t width, std::int64_t height, std::size_t count) {
        std::vector<std::vector<std::uint8_t>> pictures;
        std::vector<std::uint8_t> picture(width * height * 4 + 8, 0x22);
        for (std::size_t i = 0; i < count; ++i) {
            for (int e = 0; e < 3; ++e) {
                const std::int64_t x = random() % width, y = random() % height;
                for (std::int64_t r = y; r < std::min(height, y + 40); ++r)
                    for (std::int64_t c = x * 4; c < std::min(width, x + 90) * 4; ++c)
                        picture[r * width * 4 + c] = static_cast<std::uint8_t>(random());
            }
            pictures.push_back(picture);
        }
        return pictures;
    };
    const auto large = picturesOf(300, 200, 6), small = picturesOf(130, 70, 2);
    struct Step {
        const std::vector<std::uint8_t>* picture;
        const std::vector<std::uint8_t>* next;
        bool lent;
    };
    const std::vector<Step> steps{
        {&large[0], &large[1], true},  // the first, full; announces 1
        {&large[1], &large[2], true},  // found as announced
        {&large[2], &large[3], true},  // compared, and 3 with it
        {&large[4], &large[5], true},  // not the one announced
        {&large[5], &large[5], true},  // as announced; announces itself
        {&large[5], &large[0], true},  // unchanged, as announced
        {&large[0], nullptr, true},    // as announced
        {&small[0], &small[1], true},  // another size
        {&large[1], nullptr, false},   // copied, of the first size again
        {&large[2], &large[3], true},  // compared with the copied one
        {&large[3], nullptr, false},   // copied after lent: whole
        {&large[4], &large[5], true}, {&large[5], nullptr, true},
    };
    TileEncoder told, untold;
    std::uint64_t id = 1;
    const auto gather = [&](TileEncoder& encoder, const Step& step, bool announce) {
        const std::int64_t width = step.picture == &small[0] || step.picture == &small[1] ? 130 : 300;
        const std::int64_t height = width == 130 ? 70 : 200;
        if (!step.lent) return encoder.gather(step.picture->data(), width * 4, width, height, id);
        return encoder.gatherLent(step.picture->data(), width * 4, width, height, id,
                                  announce && step.next ? step.next->data() : nullptr);
    };
    const auto compare = [&](std::size_t s) {
        const Step& step = steps[s];
        auto expected = gather(untold, step, false);
        auto got = gather(told, step, true);
        ASSERT_EQ(got.has_value(), expected.has_value()) << "step " << s;
        if (!got) return;
        EXPECT_EQ(told.pack(*got).packet, untold.pack(*expected).packet) << "step " << s;
        ++id;
    };
    for (std::size_t s = 0; s < steps.size(); ++s)
        compare(s);

    // A refused call after an announcement: the announced picture then goes whole.
    told.gatherLent(large[0].data(), 300 * 4, 300, 200, id, large[1].data());
    EXPECT_EQ(errorText([&] { told.gatherLent(large[1].data(), 4, 300, 200, id + 1, large[2].data()); }),
              "Invalid tile capture dimensions.");
    auto whole = told.gatherLent(large[1].data(), 300 * 4, 300, 200, id + 1);
    ASSERT_TRUE(whole.has_value());
    EXPECT_TRUE(whole->full());
}

// The encoder and the decoder together, with the renderer's copy of raw tiles, rebuild every
// picture of a sequence of random edits exactly, across size changes and edge tiles.
TEST(RawTileRoundTrip, RebuildsEveryPictureExactly) {
    std::mt19937 random(11);
    TileEncoder encoder;
    TileDecoder decoder;
    std::vector<std::uint8_t> shown;
    std::uint64_t id = 0;
    struct Size {
        std::int64_t width, height;
        std::size_t padding;
    };
    for (Size size : {Size{1280, 720, 0}, Size{130, 70, 24}, Size{1, 1, 0}, Size{777, 333, 4}}) {
        const std::size_t stride = size.width * 4 + size.padding;
        std::vector<std::uint8_t> picture(stride * size.height);
        // Half noise, half flat, so both payload forms occur.
        for (std::size_t i = 0; i < picture.size() / 2; ++i)
            picture[i] = static_cast<std::uint8_t>(random());
        for (int step = 0; step < 12; ++step) {
            const int edits = step % 4 == 3 ? 0 : 1 + static_cast<int>(random() % 8);
            for (int e = 0; e < edits; ++e) {
                // A rectangle of random size and place, filled flat or with noise.
                const std::int64_t x = random() % size.width, y = random() % size.height;
                const std::int64_t w = 1 + random() % std::min<std::int64_t>(size.width - x, 300);
                const std::int64_t h = 1 + random() % std::min<std::int64_t>(size.height - y, 150);
                const bool noise = random() % 2 == 0;
                const auto flat = static_cast<std::uint8_t>(random());
                for (std::int64_t r = y; r < y + h; ++r) {
                    for (std::int64_t c = x * 4; c < (x + w) * 4; ++c) {
                        picture[r * stride + c] = noise ? static_cast<std::uint8_t>(random()) : flat;
                    }
                }
            }
            auto encoded = encoder.encode(picture.data(), stride, size.width, size.height, id + 1);
            if (!encoded) {
                ASSERT_EQ(edits, 0);
                continue;
            }
            ++id;
            auto update = decoder.decode(encoded->packet);
            ASSERT_EQ(update.id, id);
            testing::applyRawTiles(update, shown);
            for (std::int64_t r = 0; r < size.height; ++r) {
                ASSERT_EQ(std::memcmp(shown.data() + r * size.width * 4, picture.data() + r * stride,
                                      size.width * 4),
                          0)
                    << size.width << "x" << size.height << " step " << step << " row " << r;
            }
        }
    }
}

}  // namespace
}  // namespace morvane::codec
