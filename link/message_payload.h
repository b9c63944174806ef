#pragma once

#include "link/cable_connection.h"

#include <cstddef>
#include <cstdint>
#include <span>

namespace morvane::link {

// The payload of one received session message. It owns the packet it was opened in, so whoever
// receives it can keep it or hand it to another thread by move, and the tens of megabytes of a
// desktop update are never copied on the way; the payload is a view inside that packet. It converts
// to a byte view, so a handler that only reads it during the call takes a span.
class MessagePayload {
  public:
    MessagePayload() = default;
    // The whole buffer is the payload.
    explicit MessagePayload(CableData bytes) : packet_(std::move(bytes)), size_(packet_.size()) {}
    // `payload` lies inside `packet`, whose storage moves along unchanged.
    MessagePayload(CableData packet, std::span<const std::uint8_t> payload)
        : packet_(std::move(packet)),
          offset_(payload.empty() ? 0 : static_cast<std::size_t>(payload.data() - packet_.data())),
          size_(payload.size()) {}

    MessagePayload(const MessagePayload&) = default;
    MessagePayload& operator=(const MessagePayload&) = default;
    // A payload moved from is empty.
    MessagePayload(MessagePayload&& other) noexcept
        : packet_(std::move(other.packet_)), offset_(other.offset_), size_(other.size_) {
        other.clear();
    }
    MessagePayload& operator=(MessagePayload&& other) noexcept {
        if (this != &other) {
            packet_ = std::move(other.packet_);
            offset_ = other.offset_;
            size_ = other.size_;
            other.clear();
        }
        return *this;
    }
    ~MessagePayload() = default;

    std::span<const std::uint8_t> bytes() const { return {packet_.data() + offset_, size_}; }
    operator std::span<const std::uint8_t>() const { return bytes(); }
    std::size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }

  private:
    void clear() {
        packet_ = {};
        offset_ = 0;
        size_ = 0;
    }

    CableData packet_;
    std::size_t offset_ = 0;
    std::size_t size_ = 0;
};

}  // namespace morvane::link
