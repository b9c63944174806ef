#pragma once

extern "C" {
struct AVBufferRef;
}

namespace morvane::app {

// VA-API devices on the machine's render nodes (/dev/dri/renderD*, in number order), opened with
// libva's messages silenced.
struct VaRenderNode {
    enum class Use { decode, encode };
    // A libavcodec device on the first node whose driver lists HEVC Main for that use, or none.
    // The caller releases it with av_buffer_unref; that also closes the node.
    static AVBufferRef* openHevcDevice(Use use);
    // Whether some node's driver lists HEVC Main decoding.
    static bool hevcDecodeListed();
};

}  // namespace morvane::app
