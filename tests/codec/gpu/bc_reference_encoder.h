/*
 * Turns 16 pixels into the bytes of one BC7 or BC1 block. Both encoders start from two opposite
 * corners of the block's colour box, round them to what the format can store and then give each
 * pixel the index of a nearby colour between them. BC7 also refits its endpoints once to the
 * chosen indices. The functions keep no state, but the order of the float operations, the rounding
 * and the way ties fall all decide the output bytes, so rearranging a formula can break the match
 * with the kernels.
 */
#pragma once

// A processor model of the block encoders of the texture kernels, step for step in the same 32-bit
// float arithmetic, as the oracle the kernels are held against. Where the GPU may round the last
// bit differently (fused multiply-adds, approximate division), indices can differ on blocks whose
// pixels lie near a decision boundary; flat and two-colour blocks have none.

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>

namespace morvane::codec::testing {

struct Colour {
    float r = 0;
    float g = 0;
    float b = 0;

    // Any index other than 0 and 1 gives blue, so callers must stay within 0 to 2.
    float& operator[](int c) { return c == 0 ? r : (c == 1 ? g : b); }
    float operator[](int c) const { return c == 0 ? r : (c == 1 ? g : b); }
};

// 16 pixels of a block, RGB 0 to 255, pixel i at column i mod 4, row i / 4.
using BlockColours = std::array<Colour, 16>;

// Rounds halves away from zero: 2.5 gives 3 and -2.5 gives -3. Adding 0.0f turns a negative zero,
// as from -0.2, into a positive one.
inline float nearest(float x) {
    return std::copysign(std::floor(std::fabs(x) + 0.5f), x) + 0.0f;
}

// Picks the diagonal of the colour box that follows the pixels. If red rises from 0 to 255 while
// green falls from 255 to 0, red has the covariance sign +, green -, and lo becomes red 0, green
// 255. A flat block gives lo equal to hi.
inline void referenceEndpoints(const BlockColours& p, Colour& lo, Colour& hi) {
    Colour sum;
    Colour mn = p[0];
    Colour mx = p[0];
    for (const Colour& c : p) {
        for (int k = 0; k < 3; ++k) {
            sum[k] += c[k];
            mn[k] = std::min(mn[k], c[k]);
            mx[k] = std::max(mx[k], c[k]);
        }
    }
    Colour mean;
    Colour range;
    for (int k = 0; k < 3; ++k) {
        mean[k] = sum[k] * (1.0f / 16.0f);
        range[k] = mx[k] - mn[k];
    }
    // The channel with the widest range is the reference for the signs; ties go to red, then
    // green. Its covariance with itself is a sum of squares, so this channel always runs from
    // minimum to maximum.
    const int major = (range.r >= range.g && range.r >= range.b) ? 0 : (range.g >= range.b ? 1 : 2);
    Colour covariance;
    for (const Colour& c : p) {
        Colour d;
        for (int k = 0; k < 3; ++k)
            d[k] = c[k] - mean[k];
        for (int k = 0; k < 3; ++k)
            covariance[k] += d[k] * d[major];
    }
    for (int k = 0; k < 3; ++k) {
        const bool negative = covariance[k] < 0.0f;
        lo[k] = negative ? mx[k] : mn[k];
        hi[k] = negative ? mn[k] : mx[k];
    }
}

inline float distance2(const Colour& a, const Colour& b) {
    const float r = a.r - b.r;
    const float g = a.g - b.g;
    const float bl = a.b - b.b;
    return r * r + g * g + bl * bl;
}

// An endpoint has 7 bits per channel and one lowest bit shared by all three. Both values of that
// bit are tried and the closer colour wins, with a tie going to even. White becomes 254 as even
// but exactly 255 as odd, so its parity is 1.
inline Colour referenceQuant7(const Colour& v, std::uint32_t& parity) {
    Colour even;
    Colour odd;
    for (int k = 0; k < 3; ++k) {
        even[k] = std::clamp(nearest(v[k] * 0.5f), 0.0f, 127.0f) * 2.0f;
        odd[k] = std::clamp(nearest((v[k] - 1.0f) * 0.5f), 0.0f, 127.0f) * 2.0f + 1.0f;
    }
    parity = distance2(odd, v) < distance2(even, v) ? 1 : 0;
    return parity == 1 ? odd : even;
}

// The 16 bytes of the BC7 mode 6 block the kernel writes for these pixels.
inline std::array<std::uint8_t, 16> referenceBc7(const BlockColours& p) {
    // The 16 interpolation weights of BC7 in 64ths. They mirror each other, weights[15 - i] = 64 -
    // weights[i], which the swap of endpoints further down needs.
    static constexpr float weights[16] = {0, 4, 9, 13, 17, 21, 26, 30, 34, 38, 43, 47, 51, 55, 60, 64};
    Colour a;
    Colour b;
    referenceEndpoints(p, a, b);
    std::uint32_t pa = 0;
    std::uint32_t pb = 0;
    std::array<std::uint32_t, 16> index{};
    // The first pass finds indices for the box corners and refits the endpoints to them. The
    // second rounds the new endpoints and chooses the final indices, so the indices always belong
    // to the endpoints that are written.
    for (int pass = 0; pass < 2; ++pass) {
        a = referenceQuant7(a, pa);
        b = referenceQuant7(b, pb);
        Colour axis;
        for (int k = 0; k < 3; ++k)
            axis[k] = b[k] - a[k];
        // The lower bound avoids a division by zero when both endpoints are equal; every pixel
        // then gets index 0.
        const float d = std::max(axis.r * axis.r + axis.g * axis.g + axis.b * axis.b, 0.0001f);
        float aa = 0;
        float ab = 0;
        float bb = 0;
        Colour ax;
        Colour bx;
        for (int i = 0; i < 16; ++i) {
            Colour q;
            for (int k = 0; k < 3; ++k)
                q[k] = p[i][k] - a[k];
            const float s = std::clamp((q.r * axis.r + q.g * axis.g + q.b * axis.b) / d, 0.0f, 1.0f) * 64.0f;
            // The weights are not quite evenly spaced, so the scaled guess is checked against its
            // neighbours. For s = 32 the guess is 8; weights 30 and 34 are equally far away, and
            // the strict comparison keeps the lower index 7.
            const int e = static_cast<int>(nearest(s * 15.0f / 64.0f));
            int best = std::max(0, e - 1);
            float bestError = std::fabs(weights[best] - s);
            for (int j = best + 1; j <= std::min(15, e + 1); ++j) {
                const float error = std::fabs(weights[j] - s);
                if (error < bestError) {
                    best = j;
                    bestError = error;
                }
            }
            index[i] = static_cast<std::uint32_t>(best);
            const float v = weights[best] / 64.0f;
            const float u = 1.0f - v;
            // These sums form the least-squares equations for the two endpoints, with each pixel
            // modelled as u * a + v * b.
            aa += u * u;
            ab += u * v;
            bb += v * v;
            for (int k = 0; k < 3; ++k) {
                ax[k] += u * p[i][k];
                bx[k] += v * p[i][k];
            }
        }
        if (pass == 0) {
            const float det = aa * bb - ab * ab;
            // When all pixels share one index the determinant is 0 and the equations have no
            // single solution, so the rounded endpoints stay.
            if (det > 0.0001f) {
                for (int k = 0; k < 3; ++k) {
                    const float na = std::clamp((ax[k] * bb - bx[k] * ab) / det, 0.0f, 255.0f);
                    const float nb = std::clamp((bx[k] * aa - ax[k] * ab) / det, 0.0f, 255.0f);
                    a[k] = na;
                    b[k] = nb;
                }
            }
        }
    }
    // The format stores the first pixel's index in 3 bits and takes its top bit as 0. Swapping the
    // endpoints with their parities and mirroring the indices, 9 to 6 for example, leaves the
    // colours the same.
    if (index[0] >= 8) {
        std::swap(a, b);
        std::swap(pa, pb);
        for (auto& i : index)
            i = 15 - i;
    }
    std::array<std::uint8_t, 16> block{};
    std::uint32_t position = 0;
    // Appends the lowest bits first. The fields below add up to 7 + 42 + 14 + 2 + 3 + 60 = 128
    // bits, and their order is fixed by the format.
    auto put = [&](std::uint32_t count, std::uint32_t value) {
        for (std::uint32_t k = 0; k < count; ++k, ++position)
            if ((value >> k) & 1) block[position / 8] |= static_cast<std::uint8_t>(1u << (position % 8));
    };
    // Mode 6 is written as six 0 bits and then a 1, which is 64 in 7 bits.
    put(7, 64);
    for (int k = 0; k < 3; ++k) {
        // The shift drops the lowest bit, which is the parity and follows once per endpoint after
        // alpha.
        put(7, static_cast<std::uint32_t>(a[k]) >> 1);
        put(7, static_cast<std::uint32_t>(b[k]) >> 1);
    }
    // Alpha has no bits of its own choice here: 127 with the shared parity bit gives 254 or 255.
    put(7, 127);
    put(7, 127);
    put(1, pa);
    put(1, pb);
    put(3, index[0]);
    for (int i = 1; i < 16; ++i)
        put(4, index[i]);
    return block;
}

inline std::uint32_t referencePack565(const Colour& c) {
    const auto channel = [](float v, float levels) {
        return static_cast<std::uint32_t>(nearest(std::clamp(v, 0.0f, 255.0f) * levels / 255.0f));
    };
    return channel(c.r, 31.0f) << 11 | channel(c.g, 63.0f) << 5 | channel(c.b, 31.0f);
}

// Repeats the top bits in the low ones so that the full range is reached: 31 becomes 255, and 16
// becomes 132.
inline Colour referenceUnpack565(std::uint32_t c) {
    const std::uint32_t r = (c >> 11) & 31;
    const std::uint32_t g = (c >> 5) & 63;
    const std::uint32_t b = c & 31;
    return {static_cast<float>((r << 3) | (r >> 2)), static_cast<float>((g << 2) | (g >> 4)),
            static_cast<float>((b << 3) | (b >> 2))};
}

// The 8 bytes of the BC1 block the kernel writes for these pixels.
inline std::array<std::uint8_t, 8> referenceBc1(const BlockColours& p) {
    Colour a;
    Colour b;
    referenceEndpoints(p, a, b);
    std::uint32_t c0 = referencePack565(a);
    std::uint32_t c1 = referencePack565(b);
    // A BC1 block has four opaque colours only if the first endpoint is the larger number;
    // otherwise a decoder uses the mode with three colours.
    if (c0 < c1) std::swap(c0, c1);
    // Equal endpoints have to be made different for the same reason. Black becomes c0 = 1, c1 = 0
    // and its pixels take index 1. White cannot go up without leaving 16 bits, so c1 goes down to
    // 65534 and the pixels take index 0.
    if (c0 == c1) {
        if (c0 < 65535) {
            ++c0;
        } else {
            --c1;
        }
    }
    std::array<Colour, 4> palette;
    palette[0] = referenceUnpack565(c0);
    palette[1] = referenceUnpack565(c1);
    for (int k = 0; k < 3; ++k) {
        palette[2][k] = (2.0f * palette[0][k] + palette[1][k]) / 3.0f;
        palette[3][k] = (palette[0][k] + 2.0f * palette[1][k]) / 3.0f;
    }
    std::uint32_t indices = 0;
    for (int i = 0; i < 16; ++i) {
        std::uint32_t best = 0;
        float bestDistance = distance2(p[i], palette[0]);
        for (std::uint32_t k = 1; k < 4; ++k) {
            const float d = distance2(p[i], palette[k]);
            // The strict comparison gives a tie to the lowest index.
            if (d < bestDistance) {
                best = k;
                bestDistance = d;
            }
        }
        indices |= best << (2 * i);
    }
    // Both endpoints go out low byte first, c0 before c1, followed by the indices with pixel 0 in
    // the lowest two bits.
    const std::uint32_t first = c0 | c1 << 16;
    return {static_cast<std::uint8_t>(first),         static_cast<std::uint8_t>(first >> 8),
            static_cast<std::uint8_t>(first >> 16),   static_cast<std::uint8_t>(first >> 24),
            static_cast<std::uint8_t>(indices),       static_cast<std::uint8_t>(indices >> 8),
            static_cast<std::uint8_t>(indices >> 16), static_cast<std::uint8_t>(indices >> 24)};
}

}  // namespace morvane::codec::testing
