/*
 * Keeps pictures as premultiplied RGBA bytes and converts, scales, blends and crops them. Straight
 * pixels are multiplied by their alpha on the way in and divided by it on the way out. Drawing
 * clips the destination, gets filter weights for each axis from contributions, resamples in two
 * passes and blends the result over the canvas. Premultiplied storage is what lets the filter
 * average colours without transparent pixels tinting the edges.
 */
#include "platform/image/rgba_canvas.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

namespace morvane::platform::image {

namespace {

// The source pixels, with their weights, that make one output pixel along one axis.
struct Contribution {
    // Source index and weight. An index can occur more than once, when taps beyond an edge are
    // moved onto it.
    std::vector<std::pair<std::uint32_t, double>> taps;
};

// A tent filter as wide as the scale when shrinking (every source pixel counts) and one pixel wide
// when enlarging (bilinear). At the same size the centres coincide and each output pixel is exactly
// its source pixel. Taps beyond an edge repeat the edge pixel.
std::vector<Contribution> contributions(std::uint32_t sourceSize, std::int64_t outputSize, std::int64_t first,
                                        std::int64_t end) {
    const double scale = static_cast<double>(sourceSize) / static_cast<double>(outputSize);
    const double radius = std::max(scale, 1.0);
    std::vector<Contribution> result;
    result.reserve(static_cast<std::size_t>(end - first));
    for (std::int64_t i = first; i < end; ++i) {
        // Maps pixel centres, not corners. Shrinking 4 pixels to 2 gives scale 2 and radius 2, so
        // output 0 has its centre at 0.5 and taps from -1 to 2.
        const double centre = (static_cast<double>(i) + 0.5) * scale - 0.5;
        Contribution contribution;
        double total = 0;
        const auto low = static_cast<std::int64_t>(std::ceil(centre - radius));
        const auto high = static_cast<std::int64_t>(std::floor(centre + radius));
        for (std::int64_t j = low; j <= high; ++j) {
            const double weight = 1.0 - std::abs(static_cast<double>(j) - centre) / radius;
            // At the same size the two neighbours lie exactly one radius away and get weight 0,
            // which leaves only the pixel itself.
            if (weight <= 0) continue;
            const auto index = static_cast<std::uint32_t>(std::clamp<std::int64_t>(j, 0, sourceSize - 1));
            contribution.taps.emplace_back(index, weight);
            total += weight;
        }
        // Makes the weights add up to 1, so a flat area keeps its value. In the 4 to 2 case 0.25,
        // 0.75, 0.75 and 0.25 become 0.125, 0.375, 0.375 and 0.125. The total is above 0, since
        // the radius is at least 1 and some source centre lies within half a pixel.
        for (auto& tap : contribution.taps)
            tap.second /= total;
        result.push_back(std::move(contribution));
    }
    return result;
}

std::uint8_t toByte(double value) {
    // Clamped before the cast, because converting a double outside the byte's range is undefined.
    return static_cast<std::uint8_t>(std::clamp(std::round(value), 0.0, 255.0));
}

}  // namespace

RgbaCanvas::RgbaCanvas(std::uint32_t width, std::uint32_t height) : width_(width), height_(height) {
    if (width < 1 || height < 1 || width > maximumSide || height > maximumSide) {
        throw std::invalid_argument("canvas size out of range");
    }
    // All zero bytes are transparent black, so drawing onto a new canvas blends with nothing.
    pixels_.assign(std::size_t{width} * height * 4, 0);
}

RgbaCanvas RgbaCanvas::fromStraightRgba(std::span<const std::uint8_t> pixels, std::uint32_t width,
                                        std::uint32_t height, std::size_t bytesPerRow) {
    // The constructor refuses a zero size, which keeps height - 1 below from wrapping.
    RgbaCanvas canvas(width, height);
    if (bytesPerRow < canvas.bytesPerRow() ||
        pixels.size() < bytesPerRow * (height - 1) + canvas.bytesPerRow()) {
        throw std::invalid_argument("pixel rows too short for the canvas size");
    }
    for (std::uint32_t y = 0; y < height; ++y) {
        const std::uint8_t* in = pixels.data() + std::size_t{y} * bytesPerRow;
        std::uint8_t* out = canvas.pixels_.data() + canvas.offset(0, y);
        for (std::uint32_t x = 0; x < width; ++x, in += 4, out += 4) {
            // Each colour is scaled by alpha / 255 with rounding: 200 at alpha 128 becomes (25600
            // + 127) / 255 = 100.
            const unsigned alpha = in[3];
            for (int c = 0; c < 3; ++c)
                out[c] = static_cast<std::uint8_t>((in[c] * alpha + 127) / 255);
            out[3] = static_cast<std::uint8_t>(alpha);
        }
    }
    return canvas;
}

void RgbaCanvas::draw(const RgbaCanvas& source, std::int64_t x, std::int64_t y, std::int64_t width,
                      std::int64_t height) {
    if (width <= 0 || height <= 0) return;
    // Only the part of the destination that lies on the canvas is computed.
    const std::int64_t firstColumn = std::clamp<std::int64_t>(-x, 0, width);
    // The lower bound firstColumn keeps the range from turning negative. On a canvas 10 wide, x -3
    // and width 20 give columns 3 to 13; x -30 gives 20 to 20, which is empty.
    const std::int64_t endColumn = std::clamp<std::int64_t>(std::int64_t{width_} - x, firstColumn, width);
    const std::int64_t firstRow = std::clamp<std::int64_t>(-y, 0, height);
    const std::int64_t endRow = std::clamp<std::int64_t>(std::int64_t{height_} - y, firstRow, height);
    if (firstColumn == endColumn || firstRow == endRow) return;

    // Weights are based on the full width and height, so a clipped drawing has the same pixels as
    // the visible part of a whole one.
    const auto columns = contributions(source.width_, width, firstColumn, endColumn);
    const auto rows = contributions(source.height_, height, firstRow, endRow);
    const std::size_t visibleWidth = columns.size();

    // Horizontal pass over every source row into doubles, then the vertical pass per output row.
    std::vector<double> horizontal(std::size_t{source.height_} * visibleWidth * 4, 0.0);
    // The source is read only in this pass, before any canvas pixel is written, so a canvas can
    // also be drawn onto itself.
    for (std::uint32_t sy = 0; sy < source.height_; ++sy) {
        const std::uint8_t* in = source.pixels_.data() + source.offset(0, sy);
        double* out = horizontal.data() + std::size_t{sy} * visibleWidth * 4;
        for (std::size_t i = 0; i < visibleWidth; ++i, out += 4) {
            for (const auto& [index, weight] : columns[i].taps) {
                const std::uint8_t* pixel = in + std::size_t{index} * 4;
                for (int c = 0; c < 4; ++c)
                    out[c] += pixel[c] * weight;
            }
        }
    }

    for (std::size_t j = 0; j < rows.size(); ++j) {
        // Here j counts from firstRow, so adding y and firstRow gives the canvas row: with y -2
        // and firstRow 2, j 0 lands on row 0.
        const auto canvasY = static_cast<std::uint32_t>(y + firstRow + static_cast<std::int64_t>(j));
        for (std::size_t i = 0; i < visibleWidth; ++i) {
            double sum[4] = {0, 0, 0, 0};
            for (const auto& [index, weight] : rows[j].taps) {
                const double* pixel = horizontal.data() + (std::size_t{index} * visibleWidth + i) * 4;
                for (int c = 0; c < 4; ++c)
                    sum[c] += pixel[c] * weight;
            }
            std::uint8_t value[4];
            value[3] = toByte(sum[3]);
            // Premultiplied colour can never exceed its alpha; rounding must not make it so.
            for (int c = 0; c < 3; ++c)
                value[c] = std::min(toByte(sum[c]), value[3]);
            const auto canvasX = static_cast<std::uint32_t>(x + firstColumn + static_cast<std::int64_t>(i));
            std::uint8_t* target = pixels_.data() + offset(canvasX, canvasY);
            // The new pixel covers the old by its alpha. Colour 100 at alpha 128 over an opaque
            // 200 keeps 127 / 255 of the old, giving 100 + 100 = 200 and alpha 128 + 127 = 255. As
            // no colour exceeds its alpha, the sum fits a byte.
            const unsigned keep = 255u - value[3];
            for (int c = 0; c < 4; ++c) {
                target[c] = static_cast<std::uint8_t>(value[c] + (target[c] * keep + 127) / 255);
            }
        }
    }
}

RgbaCanvas RgbaCanvas::crop(std::uint32_t x, std::uint32_t y, std::uint32_t width,
                            std::uint32_t height) const {
    // Compares against the space left after x and y instead of adding, since x + width could wrap.
    // The subtractions cannot, because x and y are already known to lie inside.
    if (width == 0 || height == 0 || x >= width_ || y >= height_ || width > width_ - x ||
        height > height_ - y) {
        throw std::out_of_range("crop rectangle outside the canvas");
    }
    RgbaCanvas result(width, height);
    for (std::uint32_t row = 0; row < height; ++row) {
        // Rows are copied as they are, so the result stays premultiplied.
        const auto begin = pixels_.begin() + static_cast<std::ptrdiff_t>(offset(x, y + row));
        std::copy(begin, begin + static_cast<std::ptrdiff_t>(result.bytesPerRow()),
                  result.pixels_.begin() + static_cast<std::ptrdiff_t>(result.offset(0, row)));
    }
    return result;
}

std::vector<std::uint8_t> RgbaCanvas::straightRgba() const {
    std::vector<std::uint8_t> result(pixels_.size());
    for (std::size_t i = 0; i < pixels_.size(); i += 4) {
        const unsigned alpha = pixels_[i + 3];
        for (int c = 0; c < 3; ++c) {
            // Alpha 0 holds no colour to recover and must not divide, so it gives black. Otherwise
            // the division is rounded: 100 at alpha 128 gives (25500 + 64) / 128 = 199. A straight
            // 200 stored at that alpha thus comes back as 199, and low alphas lose more.
            result[i + c] =
                alpha == 0
                    ? 0
                    : static_cast<std::uint8_t>(std::min(255u, (pixels_[i + c] * 255u + alpha / 2) / alpha));
        }
        result[i + 3] = static_cast<std::uint8_t>(alpha);
    }
    return result;
}

}  // namespace morvane::platform::image
