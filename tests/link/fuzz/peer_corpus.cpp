// Writes the seed corpus of fuzz_peer into the folder given as its argument: sessions as a
// Host speaks them (greeting, heartbeats, a frame from the tile encoder, brightness), some of them
// broken at one rule, and raw streams. The form is the one peer_fuzz.cpp reads.
#include <cstdint>
#include <string_view>
#include <vector>

#include "codec/tile_encoder.h"
#include "link/big_endian.h"
#include "link/brightness_message.h"
#include "link/message.h"
#include "link/peer.h"
#include "tests/support/fuzz_seeds.h"

namespace {

using namespace morvane;
using Bytes = std::vector<std::uint8_t>;

constexpr std::uint8_t sealed = 0;
constexpr std::uint8_t sealedAfterHello = 2;
constexpr std::uint8_t rawAfterKeys = 1;
constexpr std::uint8_t rawFromStart = 5;

struct Session {
    Bytes bytes;

    explicit Session(std::uint8_t mode) : bytes{mode} {}
    Session& message(std::uint8_t code, const Bytes& payload) {
        bytes.push_back(code);
        link::appendBigEndian32(bytes, static_cast<std::uint32_t>(payload.size()));
        bytes.insert(bytes.end(), payload.begin(), payload.end());
        return *this;
    }
    Session& message(link::Message kind, const Bytes& payload = {}) {
        return message(static_cast<std::uint8_t>(kind), payload);
    }
    Session& raw(const Bytes& more) {
        bytes.insert(bytes.end(), more.begin(), more.end());
        return *this;
    }
};

Bytes text(std::string_view value) {
    return Bytes(value.begin(), value.end());
}

Bytes framePayload() {
    std::vector<std::uint8_t> picture(256 * 128 * 4, 0x40);
    codec::TileEncoder encoder;
    return encoder.encode(picture.data(), 256 * 4, 256, 128, 1)->packet;
}

}  // namespace

int main(int argc, char** argv) {
    const auto brightness = link::BrightnessMessage::data(0.5);
    const Bytes greeting = text(link::Peer::greeting);
    Bytes lengthOnly;
    link::appendBigEndian32(lengthOnly, 40);
    return testing::writeFuzzSeeds(
        argc, argv,
        {
            {"hello-ping-pong", Session(sealed)
                                    .message(link::Message::hello, greeting)
                                    .message(link::Message::ping)
                                    .message(link::Message::pong)
                                    .bytes},
            {"frame-brightness",
             Session(sealedAfterHello)
                 .message(link::Message::frame, framePayload())
                 .message(link::Message::brightness, Bytes(brightness.begin(), brightness.end()))
                 .bytes},
            {"other-greeting", Session(sealed).message(link::Message::hello, text("Morvane/8-usage")).bytes},
            {"ping-first", Session(sealed).message(link::Message::ping).bytes},
            {"ping-with-payload", Session(sealedAfterHello).message(link::Message::ping, {1}).bytes},
            {"repeated-hello", Session(sealedAfterHello).message(link::Message::hello, greeting).bytes},
            {"unknown-code", Session(sealedAfterHello).message(0xEE, {1, 2, 3}).bytes},
            {"raw-short-packet", Session(rawAfterKeys).raw(lengthOnly).raw(Bytes(40, 0xA5)).bytes},
            {"raw-key-phase", Session(rawFromStart).raw(Bytes(32, 0)).raw(lengthOnly).bytes},
        });
}
