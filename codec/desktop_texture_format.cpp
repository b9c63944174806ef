/*
 * Maps the wire's format byte to the enum through a switch instead of a cast, so a byte such as 3
 * gives no value, and labels the formats.
 */
#include "codec/desktop_texture_format.h"

namespace morvane::codec {

std::optional<DesktopTextureFormat> desktopTextureFormat(std::uint8_t rawValue) {
    switch (rawValue) {
        case 1:
            return DesktopTextureFormat::bc1;
        case 7:
            return DesktopTextureFormat::bc7;
        default:
            return std::nullopt;
    }
}

std::string_view name(DesktopTextureFormat format) {
    return format == DesktopTextureFormat::bc1 ? "BC1 motion" : "BC7";
}

}  // namespace morvane::codec
