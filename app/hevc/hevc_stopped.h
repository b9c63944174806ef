#pragma once

#include <exception>

namespace morvane::app {

// Ends a running HEVC test at its next frame once its owner asks it to stop.
struct HEVCStopped : std::exception {
    const char* what() const noexcept override { return "HEVC test stopped."; }
};

}  // namespace morvane::app
