/*
 * Answers from a stored set of addresses, and replaces the whole set through the reader when it is
 * too old.
 */
#include "viewer/own_addresses.h"

namespace morvane::viewer {

bool OwnAddresses::contains(const std::string& address, std::uint64_t maximumAge) {
    if (!reader_) return false;
    const std::uint64_t now = clock_();
    // A clock behind the last reading also forces a new one, because the unsigned difference would
    // wrap.
    if (maximumAge == 0 || !readAt_ || now < *readAt_ || now - *readAt_ >= maximumAge) {
        const auto read = reader_();
        addresses_ = std::set<std::string>(read.begin(), read.end());
        readAt_ = now;
    }
    return addresses_.contains(address);
}

}  // namespace morvane::viewer
