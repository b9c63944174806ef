/*
 * Checks HEVCCheck in two ways. The HEVCCheck tests hand its run function fake codecs, so that the
 * report, the verdict and the handling of failures can be compared with exact text, and they also
 * call its frame-drawing and status functions directly. The HEVCCheckMachine tests encode and
 * decode real clips, expecting only what does not depend on the machine's speed. Where a hardware
 * decoder is listed, the checks that count on its absence are passed over or skipped.
 */
#include "app/hevc/hevc_check.h"
#include "link/varno_error.h"

#include <gtest/gtest.h>

#include <map>
#include <optional>

namespace morvane::app {
namespace {

// The size passes through from the caller, because the fake decoder looks up its timing by the
// clip's width. The other values are fixed so that the report's encoding line is the same for each
// size.
HEVCClip clipOf(int width, int height) {
    HEVCClip clip;
    clip.width = width;
    clip.height = height;
    clip.samples.resize(12);
    // 1.25 has an exact binary form, so rounding it to one decimal is a tie; the expected report
    // has 1.2, not 1.3.
    clip.encodeSeconds = 1.25;
    clip.bytesPerFrame = 1234567;
    return clip;
}

// Codecs whose hardware decoder takes the given mean per width; a width without one has none.
HEVCCheck::Codecs fakeCodecs(std::map<int, double> hardwareMeans) {
    // An empty map stands for a machine without a hardware decoder: it is not reported, and each
    // hardware decode throws. Tests can replace single members of the result afterwards.
    HEVCCheck::Codecs codecs;
    codecs.model = "Test Machine";
    codecs.systemName = "Debian GNU/Linux 12 (bookworm)";
    codecs.hardwareDecodeReported = !hardwareMeans.empty();
    codecs.encode = [](int width, int height) { return clipOf(width, height); };
    // The map is captured by copy because the lambda lives on in the returned codecs after the
    // parameter is gone.
    codecs.decode = [hardwareMeans](const HEVCClip& clip, bool hardware) {
        if (!hardware) return HEVCDecodeResult{40.0, 52.5, false};
        const auto found = hardwareMeans.find(clip.width);
        if (found == hardwareMeans.end()) throw link::VarnoError("No HEVC decoder.");
        // The maximum is one above the mean, so that the two can be told apart in the report: 11.9
        // gives 12.9.
        return HEVCDecodeResult{found->second, found->second + 1, true};
    };
    return codecs;
}

// Without a newline rfind gives npos, and npos + 1 wraps to 0, so the whole text comes back. A
// text that ends in a newline would give an empty string, so these tests also need the verdict to
// end the report unterminated.
std::string lastLine(const std::string& text) {
    return text.substr(text.rfind('\n') + 1);
}

TEST(HEVCCheck, VerdictFollowsTheHardwareMeans) {
    struct Case {
        std::map<int, double> means;
        const char* verdict;
    };
    // The means lie on both sides of the limits. 12.0 ms for the full width still passes and 12.1
    // does not; then the half width decides, where 5.9 passes and 6.1 fails. In the first case the
    // half width's 8 ms would be too slow, but the full width has already settled the verdict.
    const Case cases[] = {
        {{{5120, 11.9}, {2560, 8}, {3840, 9}},
         "Verdict: YES — 5K HEVC decodes in hardware fast enough for 60 fps."},
        {{{5120, 12.0}}, "Verdict: YES — 5K HEVC decodes in hardware fast enough for 60 fps."},
        {{{5120, 12.1}, {2560, 5.9}},
         "Verdict: YES, split — 5K as two 2560 × 2880 halves fits 60 fps in hardware."},
        {{{5120, 12.1}, {2560, 6.1}},
         "Verdict: NO — hardware decoder exists but is too slow for 5K at 60 fps."},
        // 4K alone is reported but judges nothing beyond "exists".
        {{{3840, 3.0}}, "Verdict: NO — hardware decoder exists but is too slow for 5K at 60 fps."},
        {{}, "Verdict: NO — no hardware HEVC decoder at these sizes."},
    };
    for (const Case& c : cases)
        EXPECT_EQ(lastLine(HEVCCheck::run({}, fakeCodecs(c.means))), c.verdict);
}

TEST(HEVCCheck, ReportNamesEachSizeAndDecoder) {
    std::vector<std::string> progress;
    const std::string report = HEVCCheck::run([&](const std::string& text) { progress.push_back(text); },
                                              fakeCodecs({{5120, 11.9}}));
    // Only 5120 has a hardware mean, so the other two sizes show the decoder's error text in
    // brackets and still get their software line. The rates are 1000 divided by the mean: 1000 /
    // 11.9 gives 84 and 1000 / 40 gives 25.
    EXPECT_EQ(report,
              "HEVC decoder test — Test Machine, Debian GNU/Linux 12 (bookworm)\n"
              "Hardware HEVC decode reported: yes\n"
              "5120 × 2880: encoded 12 frames (software encoder, 1.2 s, 1.23 MB/frame)\n"
              "  hardware decode: 11.9 ms/frame mean, 12.9 ms max (84 fps)\n"
              "  software decode: 40.0 ms/frame mean, 52.5 ms max (25 fps)\n"
              "2560 × 2880: encoded 12 frames (software encoder, 1.2 s, 1.23 MB/frame)\n"
              "  hardware decode: unavailable (No HEVC decoder.)\n"
              "  software decode: 40.0 ms/frame mean, 52.5 ms max (25 fps)\n"
              "3840 × 2160: encoded 12 frames (software encoder, 1.2 s, 1.23 MB/frame)\n"
              "  hardware decode: unavailable (No HEVC decoder.)\n"
              "  software decode: 40.0 ms/frame mean, 52.5 ms max (25 fps)\n"
              "Verdict: YES — 5K HEVC decodes in hardware fast enough for 60 fps.");
    EXPECT_EQ(progress, (std::vector<std::string>{"Testing 5120 × 2880…", "Testing 2560 × 2880…",
                                                  "Testing 3840 × 2160…"}));
}

TEST(HEVCCheck, DecoderReportingTheOtherKindGetsASuffixAndIsNotRemembered) {
    HEVCCheck::Codecs codecs = fakeCodecs({});
    // The third field says which kind really ran, and here it contradicts the request in both
    // directions.
    codecs.decode = [](const HEVCClip&, bool hardware) {
        // The hardware decoder ran in software; the software one claims hardware.
        return HEVCDecodeResult{hardware ? 4.0 : 30.0, 5, !hardware};
    };
    const std::string report = HEVCCheck::run({}, codecs);
    EXPECT_NE(report.find("  hardware decode: 4.0 ms/frame mean, 5.0 ms max (250 fps) — reported software\n"),
              std::string::npos);
    EXPECT_NE(report.find("  software decode: 30.0 ms/frame mean, 5.0 ms max (33 fps) — reported hardware\n"),
              std::string::npos);
    // A mean of 4.0 ms would be well under the 12 ms limit, so this verdict shows that the time
    // was not credited to hardware.
    EXPECT_EQ(lastLine(report), "Verdict: NO — no hardware HEVC decoder at these sizes.");
}

TEST(HEVCCheck, NothingEncodedIsInconclusive) {
    HEVCCheck::Codecs codecs = fakeCodecs({});
    codecs.hardwareDecodeReported = false;
    // The return type is spelled out because a body that only throws would be deduced as returning
    // void.
    codecs.encode = [](int, int) -> HEVCClip { throw link::VarnoError("create encoder failed (-38)"); };
    const std::string report = HEVCCheck::run({}, codecs);
    // A failed encode costs a size its decode lines but does not end the run: all three sizes are
    // tried before the verdict.
    EXPECT_EQ(report,
              "HEVC decoder test — Test Machine, Debian GNU/Linux 12 (bookworm)\n"
              "Hardware HEVC decode reported: no\n"
              "5120 × 2880: could not encode test clip (create encoder failed (-38))\n"
              "2560 × 2880: could not encode test clip (create encoder failed (-38))\n"
              "3840 × 2160: could not encode test clip (create encoder failed (-38))\n"
              "Verdict: INCONCLUSIVE — this iMac could not make the test clip, so decoding was not tested.");
}

TEST(HEVCCheck, StopEndsTheTestBeforeTheNextSize) {
    int encoded = 0;
    HEVCCheck::Codecs codecs = fakeCodecs({});
    codecs.encode = [&](int width, int height) {
        ++encoded;
        return clipOf(width, height);
    };
    // The condition turns true once the first clip is encoded, so a second encode would show in
    // the counter. The stopped report carries no verdict.
    const std::string report = HEVCCheck::run({}, codecs, [&] { return encoded == 1; });
    EXPECT_EQ(encoded, 1);
    EXPECT_EQ(report.find("Verdict"), std::string::npos);
}

TEST(HEVCCheck, CheckTurnsAStatusIntoTheStepsFailure) {
    EXPECT_NO_THROW(HEVCCheck::check(0, "decode"));
    try {
        HEVCCheck::check(-22, "wait for decoder");
        FAIL();
    } catch (const link::VarnoError& error) {
        EXPECT_EQ(error.message(), "wait for decoder failed (-22)");
    }
    // Positive statuses count as failures too, not just negative ones.
    EXPECT_THROW(HEVCCheck::check(1, "encode"), link::VarnoError);
}

TEST(HEVCCheck, SyntheticFrameAtChosenPixels) {
    struct Luma {
        int x, y, frame, width;
        int value;
    };
    // The values fit r = y + 24 * frame and a ramp of 60 + 150 * (x + 16 * frame) / (width + 192)
    // in whole numbers. For x = 5119 in frame 11 that is 150 * 5295 = 794250, divided by 5312
    // gives 149, and so 209.
    const Luma lumas[] = {
        {0, 0, 0, 5120, 30},        // a dark dot: row 0 of a text line, column 0
        {3, 0, 0, 5120, 30},        // x div 3 = 1: (1 + 0) mod 16 < 3
        {9, 0, 0, 5120, 60},        // x div 3 = 3: the ramp, 60 + 1350 / 5312
        {0, 22, 0, 5120, 60},       // r mod 40 = 22: between text lines
        {900, 0, 0, 5120, 85},      // x mod 1200 = 900: right of the text block, 60 + 135000 / 5312
        {5119, 39, 11, 5120, 209},  // r mod 40 = 23: 60 + (26400 + 767850) / 5312
        {0, 16, 1, 5120, 60},       // r = 40: a new line; 7 * 8 mod 16 = 8, the ramp: 60 + 2400 / 5312
        {0, 0, 1, 256, 65},         // r = 24, between lines: 60 + 2400 / 448
    };
    for (const Luma& l : lumas)
        EXPECT_EQ(HEVCCheck::lumaAt(l.x, l.y, l.frame, l.width), l.value) << l.x << "," << l.y;
    EXPECT_EQ(HEVCCheck::chromaAt(0, 0, 0), std::make_pair(std::uint8_t(96), std::uint8_t(96)));
    EXPECT_EQ(HEVCCheck::chromaAt(60, 70, 1), std::make_pair(std::uint8_t(96 + 4), std::uint8_t(96 + 10)));

    // NV12 interleaves the same chroma samples that the planar form keeps apart.
    std::vector<std::uint8_t> luma(16 * 4), nv12(16 * 2), cb(8 * 2), cr(8 * 2);
    // A 16 x 4 frame has 8 x 2 samples of each chroma channel. Without the last two arguments they
    // go interleaved into one plane with rows of 16 bytes; with them, each channel has its own
    // plane with rows of 8.
    HEVCCheck::fillFrame(3, 16, 4, luma.data(), 16, nv12.data(), 16);
    HEVCCheck::fillFrame(3, 16, 4, luma.data(), 16, cb.data(), 8, cr.data(), 8);
    for (int cy = 0; cy < 2; ++cy)
        for (int cx = 0; cx < 8; ++cx) {
            // For cx = 3 and cy = 1 the pair sits at bytes 22 and 23 of the interleaved plane, and
            // at index 11 of both planar ones.
            EXPECT_EQ(nv12[cy * 16 + 2 * cx], cb[cy * 8 + cx]);
            EXPECT_EQ(nv12[cy * 16 + 2 * cx + 1], cr[cy * 8 + cx]);
            EXPECT_EQ(cr[cy * 8 + cx], HEVCCheck::chromaAt(cx, cy, 3).second);
        }
    EXPECT_EQ(luma[2 * 16 + 5], HEVCCheck::lumaAt(5, 2, 3, 16));
}

// The machine's own libavcodec, at a small size in every build.
TEST(HEVCCheckMachine, SmallClipEncodesAndDecodesInSoftware) {
    const HEVCClip clip = HEVCCheck::encode(256, 144, {}, 2);
    // This has to be an ASSERT, since front() on an empty vector is undefined.
    ASSERT_EQ(clip.samples.size(), 12u);
    EXPECT_TRUE(clip.samples.front().key);
    EXPECT_GT(clip.bytesPerFrame, 0);
    const HEVCDecodeResult software = HEVCCheck::decode(clip, false);
    EXPECT_FALSE(software.usedHardware);
    EXPECT_GT(software.mean, 0);
    EXPECT_GE(software.max, software.mean);
    if (!HEVCCheck::hardwareDecodeReported()) {
        try {
            HEVCCheck::decode(clip, true);
            FAIL() << "a hardware decoder where none is listed";
        } catch (const link::VarnoError& error) {
            EXPECT_EQ(error.message(), "No HEVC decoder.");
        }
    }
    // A clip without samples is refused with an error instead of yielding a mean over no frames.
    EXPECT_THROW(HEVCCheck::decode(HEVCClip{}, false), link::VarnoError);
}

TEST(HEVCCheckMachine, ReportAtSmallSizes) {
    const std::string report =
        HEVCCheck::run({}, HEVCCheck::machineCodecs({}, 2), {}, {{256, 144}, {128, 64}});
    if (HEVCCheck::hardwareDecodeReported()) GTEST_SKIP() << "this machine has a hardware HEVC decoder";
    EXPECT_NE(report.find("Hardware HEVC decode reported: no\n"), std::string::npos);
    EXPECT_NE(report.find("256 × 144: encoded 12 frames (software encoder, "), std::string::npos);
    // The pattern spans two lines, to show that the software decode still follows directly after
    // the hardware one has failed.
    EXPECT_NE(report.find("  hardware decode: unavailable (No HEVC decoder.)\n  software decode: "),
              std::string::npos);
    EXPECT_EQ(lastLine(report), "Verdict: NO — no hardware HEVC decoder at these sizes.");
}

#ifndef MORVANE_HEVC_SMALL_ONLY
// The test as the user runs it, at its own sizes; a few minutes of 5K encoding on four threads.
TEST(HEVCCheckMachine, ReportAtTheTestsSizes) {
    // The skip comes before the run, so that a machine with a hardware decoder does not spend
    // minutes encoding for nothing.
    if (HEVCCheck::hardwareDecodeReported()) GTEST_SKIP() << "this machine has a hardware HEVC decoder";
    const std::string report = HEVCCheck::run({}, HEVCCheck::machineCodecs({}, 4));
    for (const char* size : {"5120 × 2880: encoded 12 frames", "2560 × 2880: encoded 12 frames",
                             "3840 × 2160: encoded 12 frames"})
        EXPECT_NE(report.find(size), std::string::npos) << report;
    std::size_t unavailable = 0;
    // Each search starts one character after the last hit, so the loop counts the occurrences, one
    // for each of the three sizes.
    for (std::size_t at = report.find("  hardware decode: unavailable (No HEVC decoder.)");
         at != std::string::npos;
         at = report.find("  hardware decode: unavailable (No HEVC decoder.)", at + 1))
        ++unavailable;
    EXPECT_EQ(unavailable, 3u) << report;
    EXPECT_EQ(lastLine(report), "Verdict: NO — no hardware HEVC decoder at these sizes.");
}
#endif

}  // namespace
}  // namespace morvane::app
