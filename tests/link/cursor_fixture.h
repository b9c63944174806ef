#pragma once

// What the cursor channel's tests share: a fixed key, a walk of positions and the loopback link.

#include "link/cable_address.h"
#include "link/cursor_position.h"
#include "link/varno_error.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace morvane::link::testing {

inline std::vector<std::uint8_t> cursorKey(std::uint8_t seed = 3) {
    std::vector<std::uint8_t> key(32);
    for (std::size_t i = 0; i < key.size(); ++i)
        key[i] = static_cast<std::uint8_t>(seed * 11 + i);
    return key;
}

// Step n of a diagonal walk, visible on even steps.
inline CursorPosition at(int step) {
    return CursorPosition(step / 100.0, 1 - step / 100.0, step % 2 == 0);
}

// The text of the VarnoError the body throws, or "" when it throws none.
inline std::string failure(const std::function<void()>& body) {
    try {
        body();
    } catch (const VarnoError& error) {
        return error.message();
    }
    return "";
}

inline const WiredAddress& loopbackLink() {
    static const WiredAddress link("lo", "127.0.0.1");
    return link;
}

}  // namespace morvane::link::testing
