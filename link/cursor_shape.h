#pragma once

#include "link/cursor_image.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <vector>

namespace morvane::link {

// The pointer image of the `cursorShape` session message: the size and hot spot in points as four
// big-endian 32-bit floats, then a PNG file. Both ends pass the image through the same compaction
// (rendered at two pixels per point, transparent borders around the hot spot trimmed, at most 64
// pixels a side), so the Viewer renders every image itself at the size its header gives.
class CursorShape {
  public:
    static constexpr std::uint32_t maximumPixels = 64;
    static constexpr double scale = 2;
    static constexpr std::size_t headerSize = 16;
    static constexpr std::size_t maximumPng = 65'536;
    static constexpr std::size_t minimumPayload = headerSize + 1;
    static constexpr std::size_t maximumPayload = headerSize + maximumPng;
    // The largest side of the canvas, in pixels, and of an image, in points.
    static constexpr std::uint32_t maximumCanvas = 256;
    static constexpr double maximumPoints = 128;

    // Paints the source so that it fills a canvas of the given pixel size.
    using DrawStep =
        std::function<void(platform::image::RgbaCanvas& canvas, std::uint32_t width, std::uint32_t height)>;

    // Sending side: the payload of a pointer image, or none when its size or hot spot breaks the
    // header rules or its PNG would be too long.
    static std::optional<CursorShape> fromCursor(const CursorImage& cursor);
    // Viewer side: the compacted pointer image of a payload, or none for anything that does not
    // decode. Never throws.
    static std::optional<CursorShape> fromData(std::span<const std::uint8_t> data);

    // Renders at two pixels per point, trims every fully transparent row and column that the hot
    // spot does not need, and scales the rest down to at most 64 pixels a side. None when a step
    // fails.
    static std::optional<CursorImage> compact(double width, double height, double hotX, double hotY,
                                              const DrawStep& draw);

    // Finite numbers, 0 < size <= 128 and 0 <= hot spot <= size on both axes.
    static bool headerIsValid(double width, double height, double hotX, double hotY);

    const CursorImage& cursor() const { return cursor_; }
    const std::vector<std::uint8_t>& data() const { return data_; }

  private:
    CursorShape(CursorImage cursor, std::vector<std::uint8_t> data)
        : cursor_(std::move(cursor)), data_(std::move(data)) {}

    CursorImage cursor_;
    std::vector<std::uint8_t> data_;
};

}  // namespace morvane::link
