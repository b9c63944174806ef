#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace morvane::app {

// One encoded test clip: the encoder's 12 packets in order and what it took to make them.
struct HEVCClip {
    struct Sample {
        std::vector<std::uint8_t> data;
        std::int64_t pts = 0;
        bool key = false;
    };
    std::vector<Sample> samples;
    int width = 0;
    int height = 0;
    // The stream's parameter sets when the encoder keeps them out of band.
    std::vector<std::uint8_t> extradata;
    double encodeSeconds = 0;
    double bytesPerFrame = 0;
    bool usedHardware = false;
};

// Mean and longest decode time of one frame in milliseconds, and whether the decoder ran in hardware.
struct HEVCDecodeResult {
    double mean = 0;
    double max = 0;
    bool usedHardware = false;
};

// Can this machine's video hardware decode HEVC at 5K fast enough for 60 frames per second? The
// test encodes a short synthetic clip at three sizes, decodes each in hardware and in software,
// times each frame and ends its plain-text report with a verdict. It runs for minutes; call run()
// off the main thread. Failures become lines of the report, never exceptions of run().
class HEVCCheck {
  public:
    struct Size {
        int width;
        int height;
    };
    // A whole 5K picture, one half of it split down the middle, and 4K (reported, not judged).
    static constexpr std::array<Size, 3> sizes{{{5120, 2880}, {2560, 2880}, {3840, 2160}}};
    static constexpr int frames = 12;

    using Progress = std::function<void(const std::string&)>;
    // Asked before every frame; once it answers true the test ends at once with what it has.
    using Stop = std::function<bool()>;

    // What the report is made from; the real one drives libavcodec, tests give their own.
    struct Codecs {
        std::function<HEVCClip(int width, int height)> encode;
        std::function<HEVCDecodeResult(const HEVCClip&, bool hardware)> decode;
        std::string model;
        std::string systemName;
        bool hardwareDecodeReported = false;
    };
    // The machine's own codecs. `threads` limits the software encoder's threads (0: its default).
    static Codecs machineCodecs(const Stop& stop = {}, int threads = 0);

    static std::string run(const Progress& progress, const Stop& stop = {});
    static std::string run(const Progress& progress, const Codecs& codecs, const Stop& stop = {},
                           const std::vector<Size>& testSizes = {sizes.begin(), sizes.end()});

    // Throws VarnoError. With hevc_vaapi when a VA-API render node offers HEVC encoding, else libx265.
    static HEVCClip encode(int width, int height, const Stop& stop = {}, int threads = 0);
    // Throws VarnoError. Hardware decoding uses only VA-API surfaces; software decoding no device.
    // Each frame is timed until the decoder has finished it, in hardware until its surface is complete.
    static HEVCDecodeResult decode(const HEVCClip& clip, bool hardware, const Stop& stop = {});

    // Nothing for status 0; otherwise throws VarnoError "<step> failed (<status>)".
    static void check(int status, const std::string& step);

    // The machine's product name, or "unknown Mac".
    static std::string model();
    // The system's name and version as it calls itself (os-release's PRETTY_NAME).
    static std::string systemName();
    // Whether a render node's driver lists HEVC Main decoding.
    static bool hardwareDecodeReported();

    // The synthetic picture of frame f (0…11) at W × H: luma at (x, y) and the (Cb, Cr) pair of
    // chroma sample (cx, cy).
    static std::uint8_t lumaAt(int x, int y, int frame, int width);
    static std::pair<std::uint8_t, std::uint8_t> chromaAt(int cx, int cy, int frame);
    // Fills a frame's planes: luma, then either one plane of interleaved Cb and Cr (NV12) or two
    // separate planes (the same samples, planar).
    static void fillFrame(int frame, int width, int height, std::uint8_t* luma, std::ptrdiff_t lumaStride,
                          std::uint8_t* chroma, std::ptrdiff_t chromaStride, std::uint8_t* cr = nullptr,
                          std::ptrdiff_t crStride = 0);
};

}  // namespace morvane::app
