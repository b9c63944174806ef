#include "app/hevc/hevc_frame_decoder.h"
#include "app/hevc/hevc_stopped.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace morvane::app {
namespace {

using namespace std::chrono_literals;

// A hardware decoder that hands each picture back at once but finishes it only later: every step
// moves the fake clock, completion most of all. Frame 5's completion is slower still, and in the
// warm-up pass everything is slow.
class LateDecoder : public HEVCFrameDecoder {
  public:
    std::chrono::nanoseconds now = 1000h;
    std::vector<std::string> steps;

    void send(const HEVCClip::Sample& sample) override {
        frame_ = static_cast<int>(sample.pts);
        steps.push_back("send " + std::to_string(frame_));
        now += pass_ == 0 ? 50ms : 1ms;
    }
    bool receive() override {
        steps.push_back("receive");
        now += 500us;
        return pass_ > 0;  // only the first picture's word counts
    }
    void finish() override {
        steps.push_back("finish");
        now += pass_ == 0 ? 100ms : frame_ == 5 ? 10ms : 2500us;
    }
    void restart() override {
        steps.push_back("restart");
        ++pass_;
    }

  private:
    int pass_ = 0;
    int frame_ = 0;
};

HEVCClip twelveFrames() {
    HEVCClip clip;
    clip.width = 256;
    clip.height = 144;
    for (int i = 0; i < HEVCCheck::frames; ++i)
        clip.samples.push_back({{0x26, 0x01}, i, i == 0});
    return clip;
}

TEST(HEVCFrameDecoder, EachFrameIsTimedUntilTheDecoderHasFinishedIt) {
    LateDecoder decoder;
    const HEVCClip clip = twelveFrames();
    const HEVCDecodeResult result = HEVCFrameDecoder::time(decoder, clip, [&] { return decoder.now; });
    // Two timed passes of 12 frames: 22 of 1 + 0.5 + 2.5 ms and two of 1 + 0.5 + 10 ms.
    EXPECT_EQ(result.max, 11.5);
    EXPECT_EQ(result.mean, (22 * 4.0 + 2 * 11.5) / 24);
    EXPECT_FALSE(result.usedHardware);

    std::vector<std::string> expected;
    for (int pass = 0; pass < 3; ++pass) {
        if (pass > 0) expected.push_back("restart");
        for (int i = 0; i < HEVCCheck::frames; ++i)
            expected.insert(expected.end(), {"send " + std::to_string(i), "receive", "finish"});
    }
    EXPECT_EQ(decoder.steps, expected);
}

TEST(HEVCFrameDecoder, StopEndsDecodingBeforeTheNextFrame) {
    LateDecoder decoder;
    const HEVCClip clip = twelveFrames();
    int asked = 0;
    EXPECT_THROW(HEVCFrameDecoder::time(
                     decoder, clip, [&] { return decoder.now; }, [&] { return ++asked > 3; }),
                 HEVCStopped);
    EXPECT_EQ(decoder.steps.size(), 9u);
    EXPECT_EQ(decoder.steps.back(), "finish");
}

}  // namespace
}  // namespace morvane::app
