#pragma once

#include <stdexcept>

namespace morvane::platform::image {

// A failure of the PNG library, carrying the library's own text for its error code.
class PngError : public std::runtime_error {
  public:
    explicit PngError(int code);

    int code() const noexcept { return code_; }

  private:
    int code_;
};

}  // namespace morvane::platform::image
