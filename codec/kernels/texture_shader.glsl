#version 460
// Kernels of the BC texture path of the sending side: which 128 x 64 tiles of a captured picture
// changed, BC7 (mode 6) or BC1 encoding of every 4 x 4 block of the changed tiles, and the nearest
// sampling pass that the BC self-check reads a BC texture back with.
//
// Buffers bind in set 0 by buffer index, textures in set 1 by texture index. Pictures are BGRA8
// textures read through texelFetch; colours inside the kernels are three floats 0 to 255 and alpha
// is never read.

// 7 selects BC7, every other value BC1.
layout(constant_id = 0) const uint bc_format = 7;

// Rounds halves away from zero; GLSL's round() may round them to even.
float nearest(float x) {
    return sign(x) * floor(abs(x) + 0.5);
}
vec3 nearest(vec3 x) {
    return sign(x) * floor(abs(x) + 0.5);
}

#if defined(MORVANE_KERNEL_find_texture_changes) || defined(MORVANE_KERNEL_encode_texture)

layout(set = 1, binding = 0) uniform sampler2D current;

// The texel at p, held to the last column and row, as RGB 0 to 255.
vec3 pixel(ivec2 p) {
    ivec2 last = textureSize(current, 0) - ivec2(1);
    return nearest(clamp(texelFetch(current, min(p, last), 0).rgb, 0.0, 1.0) * 255.0);
}

#endif

#ifdef MORVANE_KERNEL_find_texture_changes

layout(local_size_x = 512) in;

layout(set = 1, binding = 1) uniform sampler2D previous;
layout(set = 0, binding = 1) writeonly buffer DirtyFlags {
    uint dirty[];
};
layout(set = 0, binding = 2) readonly buffer Full {
    uint full;
};

shared uint changed;

vec3 previousPixel(ivec2 p) {
    return nearest(clamp(texelFetch(previous, p, 0).rgb, 0.0, 1.0) * 255.0);
}

void main() {
    uint t = gl_LocalInvocationID.x;
    uint tile = gl_WorkGroupID.x;
    ivec2 size = textureSize(current, 0);
    uint columns = (uint(size.x) + 127u) / 128u;
    ivec2 origin = ivec2((tile % columns) * 128u + (t % 32u) * 4u, (tile / columns) * 64u + (t / 32u) * 4u);

    if (t == 0u) atomicExchange(changed, full);
    barrier();

    // One probe per block first: a tile that changed is usually found here, and the other 15
    // comparisons of all its blocks are skipped.
    if (full == 0u && origin.x < size.x && origin.y < size.y && pixel(origin) != previousPixel(origin)) {
        atomicOr(changed, 1u);
    }
    barrier();

    if (atomicOr(changed, 0u) == 0u) {
        for (int i = 1; i < 16; ++i) {
            ivec2 p = origin + ivec2(i % 4, i / 4);
            if (p.x >= size.x || p.y >= size.y) continue;
            if (pixel(p) != previousPixel(p)) {
                atomicOr(changed, 1u);
                break;
            }
        }
    }
    barrier();

    if (t == 0u) dirty[tile] = atomicOr(changed, 0u);
}

#endif

#ifdef MORVANE_KERNEL_encode_texture

layout(local_size_x = 256) in;

layout(set = 0, binding = 0) writeonly buffer Output {
    uint words[];
};
layout(set = 0, binding = 1) readonly buffer DirtyFlags {
    uint dirty[];
};

const float weights[16] = float[16](0.0, 4.0, 9.0, 13.0, 17.0, 21.0, 26.0, 30.0, 34.0, 38.0, 43.0, 47.0, 51.0,
                                    55.0, 60.0, 64.0);

// The bounding-box diagonal, each channel oriented by its covariance with the channel of the
// widest range; the BC7 path refines it afterwards.
void endpoints(in vec3 p[16], out vec3 lo, out vec3 hi) {
    vec3 sum = vec3(0.0);
    vec3 mn = p[0];
    vec3 mx = p[0];
    for (int i = 0; i < 16; ++i) {
        sum += p[i];
        mn = min(mn, p[i]);
        mx = max(mx, p[i]);
    }
    vec3 mean = sum * (1.0 / 16.0);
    vec3 range = mx - mn;
    int major = (range.r >= range.g && range.r >= range.b) ? 0 : (range.g >= range.b ? 1 : 2);
    vec3 covariance = vec3(0.0);
    for (int i = 0; i < 16; ++i) {
        vec3 d = p[i] - mean;
        covariance += d * d[major];
    }
    for (int c = 0; c < 3; ++c) {
        bool negative = covariance[c] < 0.0;
        lo[c] = negative ? mx[c] : mn[c];
        hi[c] = negative ? mn[c] : mx[c];
    }
}

float distance2(vec3 a, vec3 b) {
    vec3 d = a - b;
    return d.r * d.r + d.g * d.g + d.b * d.b;
}

// The nearest BC7 mode 6 endpoint: seven bits per channel and one P-bit shared by the channels.
vec3 quant7(vec3 v, out uint parity) {
    vec3 even = clamp(nearest(v * 0.5), 0.0, 127.0) * 2.0;
    vec3 odd = clamp(nearest((v - 1.0) * 0.5), 0.0, 127.0) * 2.0 + 1.0;
    parity = distance2(odd, v) < distance2(even, v) ? 1u : 0u;
    return parity == 1u ? odd : even;
}

void putBits(inout uint block[4], inout uint position, uint count, uint value) {
    for (uint k = 0u; k < count; ++k, ++position) {
        if (((value >> k) & 1u) != 0u) block[position / 32u] |= 1u << (position % 32u);
    }
}

uvec4 bc7(in vec3 p[16]) {
    vec3 a;
    vec3 b;
    endpoints(p, a, b);
    uint pa = 0u;
    uint pb = 0u;
    uint index[16];
    for (int pass = 0; pass < 2; ++pass) {
        a = quant7(a, pa);
        b = quant7(b, pb);
        vec3 axis = b - a;
        float d = max(axis.r * axis.r + axis.g * axis.g + axis.b * axis.b, 0.0001);
        float aa = 0.0;
        float ab = 0.0;
        float bb = 0.0;
        vec3 ax = vec3(0.0);
        vec3 bx = vec3(0.0);
        for (int i = 0; i < 16; ++i) {
            vec3 q = p[i] - a;
            float s = clamp((q.r * axis.r + q.g * axis.g + q.b * axis.b) / d, 0.0, 1.0) * 64.0;
            int e = int(nearest(s * 15.0 / 64.0));
            int best = max(0, e - 1);
            float bestError = abs(weights[best] - s);
            for (int j = best + 1; j <= min(15, e + 1); ++j) {
                float error = abs(weights[j] - s);
                if (error < bestError) {
                    best = j;
                    bestError = error;
                }
            }
            index[i] = uint(best);
            float v = weights[best] / 64.0;
            float u = 1.0 - v;
            aa += u * u;
            ab += u * v;
            bb += v * v;
            ax += u * p[i];
            bx += v * p[i];
        }
        if (pass == 0) {
            float det = aa * bb - ab * ab;
            if (det > 0.0001) {
                a = clamp((ax * bb - bx * ab) / det, 0.0, 255.0);
                b = clamp((bx * aa - ax * ab) / det, 0.0, 255.0);
            }
        }
    }
    // The anchor index has only three bits: swapping the endpoints keeps every decoded colour.
    if (index[0] >= 8u) {
        vec3 c = a;
        a = b;
        b = c;
        uint t = pa;
        pa = pb;
        pb = t;
        for (int i = 0; i < 16; ++i) index[i] = 15u - index[i];
    }
    uint block[4] = uint[4](0u, 0u, 0u, 0u);
    uint position = 0u;
    putBits(block, position, 7u, 64u);
    for (int c = 0; c < 3; ++c) {
        putBits(block, position, 7u, uint(a[c]) >> 1);
        putBits(block, position, 7u, uint(b[c]) >> 1);
    }
    putBits(block, position, 7u, 127u);
    putBits(block, position, 7u, 127u);
    putBits(block, position, 1u, pa);
    putBits(block, position, 1u, pb);
    putBits(block, position, 3u, index[0]);
    for (int i = 1; i < 16; ++i) putBits(block, position, 4u, index[i]);
    return uvec4(block[0], block[1], block[2], block[3]);
}

uint pack565(vec3 c) {
    vec3 v = clamp(c, 0.0, 255.0);
    uint r = uint(nearest(v.r * 31.0 / 255.0));
    uint g = uint(nearest(v.g * 63.0 / 255.0));
    uint b = uint(nearest(v.b * 31.0 / 255.0));
    return (r << 11) | (g << 5) | b;
}

vec3 unpack565(uint c) {
    uint r = (c >> 11) & 31u;
    uint g = (c >> 5) & 63u;
    uint b = c & 31u;
    return vec3(float((r << 3) | (r >> 2)), float((g << 2) | (g >> 4)), float((b << 3) | (b >> 2)));
}

uvec2 bc1(in vec3 p[16]) {
    vec3 a;
    vec3 b;
    endpoints(p, a, b);
    uint c0 = pack565(a);
    uint c1 = pack565(b);
    if (c0 < c1) {
        uint t = c0;
        c0 = c1;
        c1 = t;
    }
    // Colour 0 above colour 1 keeps every block in four-colour mode, flat ones included.
    if (c0 == c1) {
        if (c0 < 65535u) {
            c0 += 1u;
        } else {
            c1 -= 1u;
        }
    }
    vec3 palette[4];
    palette[0] = unpack565(c0);
    palette[1] = unpack565(c1);
    palette[2] = (2.0 * palette[0] + palette[1]) / 3.0;
    palette[3] = (palette[0] + 2.0 * palette[1]) / 3.0;
    uint indices = 0u;
    for (int i = 0; i < 16; ++i) {
        uint best = 0u;
        float bestDistance = distance2(p[i], palette[0]);
        for (uint k = 1u; k < 4u; ++k) {
            float d = distance2(p[i], palette[k]);
            if (d < bestDistance) {
                best = k;
                bestDistance = d;
            }
        }
        indices |= best << (2 * i);
    }
    return uvec2(c0 | (c1 << 16), indices);
}

void main() {
    uint block = gl_GlobalInvocationID.x;
    ivec2 size = textureSize(current, 0);
    uint columns = (uint(size.x) + 127u) / 128u;
    uint rows = (uint(size.y) + 63u) / 64u;
    if (block >= columns * rows * 512u) return;
    uint bx = block % (columns * 32u);
    uint by = block / (columns * 32u);
    ivec2 origin = ivec2(bx * 4u, by * 4u);
    uint tile = (uint(origin.y) / 64u) * columns + uint(origin.x) / 128u;
    if (dirty[tile] == 0u) return;

    vec3 p[16];
    for (int i = 0; i < 16; ++i) p[i] = pixel(origin + ivec2(i % 4, i / 4));

    uint at = by * columns * 32u + bx;
    if (bc_format == 7u) {
        uvec4 w = bc7(p);
        words[at * 4u] = w.x;
        words[at * 4u + 1u] = w.y;
        words[at * 4u + 2u] = w.z;
        words[at * 4u + 3u] = w.w;
    } else {
        uvec2 w = bc1(p);
        words[at * 2u] = w.x;
        words[at * 2u + 1u] = w.y;
    }
}

#endif

#ifdef MORVANE_KERNEL_sample_texture

layout(local_size_x = 8, local_size_y = 8) in;

layout(set = 1, binding = 0) uniform sampler2D bcTexture;
layout(set = 1, binding = 1) uniform writeonly image2D sampled;

// Nearest sampling at the pixel's centre is the texel itself.
void main() {
    ivec2 p = ivec2(gl_GlobalInvocationID.xy);
    ivec2 size = imageSize(sampled);
    if (p.x >= size.x || p.y >= size.y) return;
    imageStore(sampled, p, vec4(texelFetch(bcTexture, p, 0).rgb, 1.0));
}

#endif
