#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>

namespace morvane::link {

// The acknowledgement of one decoded and drawn frame with its timings. On the wire: id, decode and
// render nanoseconds, each 8 bytes big-endian (24 bytes); the reader also takes the id alone (8
// bytes), which means no timings.
class FrameAcknowledgement {
  public:
    static constexpr std::size_t size = 24;
    static constexpr std::size_t shortSize = 8;
    // A time above a minute is not a measurement.
    static constexpr std::uint64_t maximumNanoseconds = 60'000'000'000;

    FrameAcknowledgement(std::uint64_t id, std::uint64_t decodeNanoseconds, std::uint64_t renderNanoseconds)
        : id_(id),
          decodeNanoseconds_(decodeNanoseconds),
          renderNanoseconds_(renderNanoseconds),
          hasTimings_(true) {}

    // The sending side's reader: 8 or 24 bytes, a non-zero id and times of at most a minute.
    static std::optional<FrameAcknowledgement> fromData(std::span<const std::uint8_t> payload);

    // The 24-byte payload, whatever hasTimings() says.
    std::array<std::uint8_t, size> data() const;

    std::uint64_t id() const { return id_; }
    std::uint64_t decodeNanoseconds() const { return decodeNanoseconds_; }
    std::uint64_t renderNanoseconds() const { return renderNanoseconds_; }
    bool hasTimings() const { return hasTimings_; }

  private:
    FrameAcknowledgement() = default;
    std::uint64_t id_ = 0;
    std::uint64_t decodeNanoseconds_ = 0;
    std::uint64_t renderNanoseconds_ = 0;
    bool hasTimings_ = false;
};

}  // namespace morvane::link
