#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <utility>

namespace morvane::link {

// One locked slot that hands the newest value of a fast stream from a producer thread to a consumer
// thread, so the consumer applies only the latest value and never works through a backlog. Values
// are accepted only for the active token, so nothing offered for an ended session reaches the next.
//
// Calling protocol: the producer offers; when `notify` comes back true it schedules exactly one
// consumer job, which calls take(true) and applies what it gets. A job scheduled before a
// re-activation may find an empty slot or a value of the new token.
//
// Nothing is called out of the mailbox while its lock is held, apart from copying and comparing
// tokens and moving values.
template <typename Token, typename Value>
class LatestValueMailbox {
  public:
    struct Offer {
        bool notify = false;    // the consumer must be woken: schedule one job
        bool replaced = false;  // a value not yet taken was overwritten

        friend bool operator==(const Offer&, const Offer&) = default;
    };

    LatestValueMailbox() = default;
    LatestValueMailbox(const LatestValueMailbox&) = delete;
    LatestValueMailbox& operator=(const LatestValueMailbox&) = delete;

    // Opens the mailbox for the token, or closes it with none. Either way the slot is emptied, the
    // pending notification cleared and the count of replaced values reset.
    void activate(std::optional<Token> token) {
        std::optional<Value> discarded;
        {
            std::lock_guard guard(lock_);
            active_ = std::move(token);
            discarded.swap(latest_);
            notificationPending_ = false;
            skipped_ = 0;
        }
        // The discarded value is destroyed here, outside the lock.
    }

    Offer offerReportingReplacement(Value value, const Token& token) {
        Offer result;
        std::optional<Value> discarded;
        {
            std::lock_guard guard(lock_);
            if (!active_ || !(*active_ == token)) return result;
            result.replaced = latest_.has_value();
            if (result.replaced) {
                ++skipped_;
                discarded = std::move(latest_);
            }
            latest_.emplace(std::move(value));
            if (!notificationPending_) {
                notificationPending_ = true;
                result.notify = true;
            }
        }
        return result;
    }

    bool offer(Value value, const Token& token) {
        return offerReportingReplacement(std::move(value), token).notify;
    }

    // Clears the pending notification. With consume, hands out the held value (or none) and
    // empties the slot; without, returns none and leaves the held value in place.
    std::optional<Value> take(bool consume) {
        std::optional<Value> result;
        std::lock_guard guard(lock_);
        notificationPending_ = false;
        if (consume) result.swap(latest_);
        return result;
    }

    // The number of held values overwritten before they were taken, since the last call.
    std::int64_t takeSkipped() {
        std::lock_guard guard(lock_);
        return std::exchange(skipped_, 0);
    }

  private:
    std::mutex lock_;
    std::optional<Token> active_;
    std::optional<Value> latest_;
    bool notificationPending_ = false;
    std::int64_t skipped_ = 0;
};

}  // namespace morvane::link
