#version 460
// Palette-block kernels: qk_encode packs the changed 128 x 64 tiles of a captured frame into
// palette-block words, qk_decode rebuilds listed tiles from such words into the picture.
// Pixel words are B | G << 8 | R << 16 | A << 24. Each kernel runs one 512-thread group per tile,
// one thread per 4 x 4 block. Buffers bind in set 0, textures in set 1, at the indices the
// callers use.

// GLSL's round() may round halves to even; the words must round halves away from zero.
float roundHalfAway(float x) {
    return sign(x) * floor(abs(x) + 0.5);
}

// One texel as a pixel word; 0 outside the texture.
uint qk_pixel(sampler2D image, uvec2 p) {
    const ivec2 size = textureSize(image, 0);
    if (p.x >= uint(size.x) || p.y >= uint(size.y)) return 0u;
    const vec4 texel = texelFetch(image, ivec2(p), 0);
    const uint r = uint(roundHalfAway(clamp(texel.r, 0.0, 1.0) * 255.0));
    const uint g = uint(roundHalfAway(clamp(texel.g, 0.0, 1.0) * 255.0));
    const uint b = uint(roundHalfAway(clamp(texel.b, 0.0, 1.0) * 255.0));
    const uint a = uint(roundHalfAway(clamp(texel.a, 0.0, 1.0) * 255.0));
    return b | (g << 8) | (r << 16) | (a << 24);
}

// The top-left pixel of block t of tile n in a picture `columns` tiles wide.
uvec2 qk_block_origin(uint n, uint t, uint columns) {
    return uvec2((n % columns) * 128u + (t % 32u) * 4u, (n / columns) * 64u + (t / 32u) * 4u);
}

#ifdef MORVANE_KERNEL_qk_encode
layout(local_size_x = 512) in;

layout(set = 1, binding = 0) uniform sampler2D image;
layout(set = 1, binding = 1) uniform sampler2D previous;
layout(set = 0, binding = 0) writeonly buffer Output { uint words[]; } output_;
layout(set = 0, binding = 1) writeonly buffer Metadata { uint words[]; } metadata;
layout(set = 0, binding = 2) buffer Cursor { uint next; } cursor;
layout(set = 0, binding = 3) readonly buffer Full { uint value; } full;

shared uint changed;
shared uint sizes[512];
shared uint offsets[512];
shared uint base;

void main() {
    const uint n = gl_WorkGroupID.x;
    const uint t = gl_LocalInvocationID.x;
    const uint isFull = full.value;
    if (t == 0u) atomicExchange(changed, isFull);
    memoryBarrierShared();
    barrier();

    const uint columns = (uint(textureSize(image, 0).x) + 127u) / 128u;
    const uvec2 origin = qk_block_origin(n, t, columns);
    uint pixels[16];
    bool differs = false;
    for (uint i = 0u; i < 16u; ++i) {
        const uvec2 p = origin + uvec2(i % 4u, i / 4u);
        pixels[i] = qk_pixel(image, p);
        if (isFull == 0u && pixels[i] != qk_pixel(previous, p)) differs = true;
    }
    if (differs) atomicOr(changed, 1u);
    memoryBarrierShared();
    barrier();

    if (atomicOr(changed, 0u) == 0u) {
        if (t == 0u) {
            metadata.words[3u * n] = n;
            metadata.words[3u * n + 1u] = 0u;
            metadata.words[3u * n + 2u] = 0u;
        }
        return;
    }

    // Palette of the distinct words in order of first appearance; a fifth makes the block raw.
    uint palette[4] = uint[4](0u, 0u, 0u, 0u);
    uint colours = 0u;
    uint index = 0u;
    bool raw = false;
    for (uint i = 0u; i < 16u; ++i) {
        uint slot = 4u;
        for (uint j = 0u; j < colours; ++j) {
            if (palette[j] == pixels[i]) {
                slot = j;
                break;
            }
        }
        if (slot == 4u) {
            if (colours == 4u) {
                raw = true;
                break;
            }
            palette[colours] = pixels[i];
            slot = colours;
            ++colours;
        }
        index |= slot << (2u * i);
    }
    const uint mode = raw ? 3u : (colours == 1u ? 0u : (colours == 2u ? 1u : 2u));
    const uint size = mode == 3u ? 17u : 2u * mode + 2u;
    sizes[t] = size;
    memoryBarrierShared();
    barrier();

    if (t == 0u) {
        uint total = 512u;
        for (uint b = 0u; b < 512u; ++b) {
            offsets[b] = total;
            total += sizes[b];
        }
        base = atomicAdd(cursor.next, total);
        metadata.words[3u * n] = n;
        metadata.words[3u * n + 1u] = base;
        metadata.words[3u * n + 2u] = total;
    }
    memoryBarrierShared();
    barrier();

    const uint offset = offsets[t];
    const uint at = base + offset;
    output_.words[base + t] = offset;
    output_.words[at] = mode;
    if (mode == 3u) {
        for (uint i = 0u; i < 16u; ++i) output_.words[at + 1u + i] = pixels[i];
        return;
    }
    output_.words[at + 1u] = palette[0];
    if (mode == 1u) {
        output_.words[at + 2u] = palette[1];
        output_.words[at + 3u] = index;
    } else if (mode == 2u) {
        output_.words[at + 2u] = palette[1];
        output_.words[at + 3u] = palette[2];
        output_.words[at + 4u] = palette[3];
        output_.words[at + 5u] = index;
    }
}
#endif

#ifdef MORVANE_KERNEL_qk_decode
layout(local_size_x = 512) in;

layout(set = 0, binding = 0) readonly buffer Input { uint words[]; } input_;
layout(set = 0, binding = 1) readonly buffer Metadata { uint words[]; } metadata;
layout(set = 1, binding = 0) uniform writeonly image2D picture;

void main() {
    const uint g = gl_WorkGroupID.x;
    const uint t = gl_LocalInvocationID.x;
    const uint tile = metadata.words[3u * g];
    const uint base = metadata.words[3u * g + 1u];
    const uint block = base + input_.words[base + t];
    const uint mode = input_.words[block];
    const uint index = mode == 1u ? input_.words[block + 3u] : (mode == 2u ? input_.words[block + 5u] : 0u);

    const ivec2 size = imageSize(picture);
    const uint columns = (uint(size.x) + 127u) / 128u;
    const uvec2 origin = qk_block_origin(tile, t, columns);
    for (uint i = 0u; i < 16u; ++i) {
        uint word;
        if (mode == 3u) {
            word = input_.words[block + 1u + i];
        } else if (mode == 0u) {
            word = input_.words[block + 1u];
        } else {
            word = input_.words[block + 1u + ((index >> (2u * i)) & 3u)];
        }
        const uvec2 p = origin + uvec2(i % 4u, i / 4u);
        if (p.x >= uint(size.x) || p.y >= uint(size.y)) continue;
        const vec4 colour = vec4(float((word >> 16) & 255u), float((word >> 8) & 255u), float(word & 255u),
                                 float(word >> 24)) / 255.0;
        imageStore(picture, ivec2(p), colour);
    }
}
#endif
