/*
 * Builds the exception from libspng's text and keeps the code.
 */
#include "platform/image/png_error.h"

#include <spng.h>

namespace morvane::platform::image {

PngError::PngError(int code) : std::runtime_error(spng_strerror(code)), code_(code) {}

}  // namespace morvane::platform::image
