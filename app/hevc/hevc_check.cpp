/*
 * Times HEVC encoding and decoding at a list of sizes and writes a text report that ends in a
 * verdict. The loop in run() reaches the codecs only through the functions in Codecs, so it works
 * the same with the machine's own or with supplied ones. Each clip is encoded once and then
 * decoded twice, asking for hardware and then software. A codec failure becomes a report line and
 * the run continues, while HEVCStopped ends it with the lines gathered so far and no verdict.
 */
#include "app/hevc/hevc_check.h"

#include "app/hevc/hevc_stopped.h"
#include "app/hevc/os_release.h"
#include "link/varno_error.h"

#include <cstdio>
#include <fstream>
#include <map>

namespace morvane::app {
namespace {

// Patterns may hold only floating-point conversions, at most three; an unused argument is ignored.
// Results beyond 127 characters are cut.
std::string format(const char* pattern, double a, double b, double c = 0) {
    char text[128];
    std::snprintf(text, sizeof text, pattern, a, b, c);
    return text;
}

std::string sizeText(int width, int height) {
    return std::to_string(width) + " × " + std::to_string(height);
}

std::string firstLine(const std::string& path) {
    std::ifstream file(path);
    std::string line;
    // A missing, unreadable or empty file gives an empty string, as does a line of nothing but
    // spaces; model() then uses its fallback name.
    if (!file || !std::getline(file, line)) return {};
    while (!line.empty() && (line.back() == ' ' || line.back() == '\r'))
        line.pop_back();
    return line;
}

// The means are milliseconds per frame, keyed by clip width. A frame at 60 fps lasts 16.7 ms, so
// the limit of 12 leaves some room.
std::string verdict(const std::map<int, double>& hardwareMeans, bool anyClip) {
    const auto whole = hardwareMeans.find(5120);
    if (whole != hardwareMeans.end() && whole->second <= 12.0)
        return "Verdict: YES — 5K HEVC decodes in hardware fast enough for 60 fps.";
    const auto half = hardwareMeans.find(2560);
    // Two halves cost twice the time of one: a mean of 5.5 ms counts as 11 and passes, 7 ms counts
    // as 14 and does not.
    if (half != hardwareMeans.end() && 2 * half->second <= 12.0)
        return "Verdict: YES, split — 5K as two 2560 × 2880 halves fits 60 fps in hardware.";
    if (!hardwareMeans.empty())
        return "Verdict: NO — hardware decoder exists but is too slow for 5K at 60 fps.";
    if (anyClip) return "Verdict: NO — no hardware HEVC decoder at these sizes.";
    return "Verdict: INCONCLUSIVE — this iMac could not make the test clip, so decoding was not tested.";
}

std::string join(const std::vector<std::string>& lines) {
    std::string text;
    for (const std::string& line : lines) {
        if (!text.empty()) text += '\n';
        text += line;
    }
    return text;
}

}  // namespace

// Zero means success. A step "open" with status -5 throws "open failed (-5)".
void HEVCCheck::check(int status, const std::string& step) {
    if (status == 0) return;
    throw link::VarnoError(step + " failed (" + std::to_string(status) + ")");
}

std::string HEVCCheck::model() {
    const std::string name = firstLine("/sys/class/dmi/id/product_name");
    return name.empty() ? "unknown Mac" : name;
}

std::string HEVCCheck::systemName() {
    return OsRelease::prettyName();
}

std::uint8_t HEVCCheck::lumaAt(int x, int y, int frame, int width) {
    // Adding 24 rows per frame makes the dark marks move up the picture from one frame to the
    // next.
    const int r = y + 24 * frame;
    if (r % 40 < 22 && x % 1200 < 900 && ((x / 3) + 7 * (r / 5)) % 16 < 3) return 30;
    // The ramp shifts by 16 pixels a frame, as 2400 is 16 times 150. The added 192 is 12 such
    // shifts, so frames 0 to 12 stay between 60 and 209: at width 2560, x 2559 and frame 12 give
    // 60 + 149 = 209. Much later frames would overflow the byte.
    return static_cast<std::uint8_t>(60 + (2400 * frame + 150 * x) / (width + 192));
}

// Both values stay between 96 and 159 and repeat every 64 samples: cx 60 in frame 1 gives 68 % 64
// = 4, so 100.
std::pair<std::uint8_t, std::uint8_t> HEVCCheck::chromaAt(int cx, int cy, int frame) {
    return {static_cast<std::uint8_t>(96 + (cx + 8 * frame) % 64),
            static_cast<std::uint8_t>(96 + (cy + 4 * frame) % 64)};
}

// Writes 4:2:0 video: separate Cb and Cr planes when cr is given, otherwise pairs interleaved in
// chroma, whose rows must then hold a full width of bytes. Strides are in bytes and padding is
// left untouched. Width and height should be even, since halving drops an odd last column or row
// of chroma.
void HEVCCheck::fillFrame(int frame, int width, int height, std::uint8_t* luma, std::ptrdiff_t lumaStride,
                          std::uint8_t* chroma, std::ptrdiff_t chromaStride, std::uint8_t* cr,
                          std::ptrdiff_t crStride) {
    for (int y = 0; y < height; ++y) {
        std::uint8_t* row = luma + y * lumaStride;
        for (int x = 0; x < width; ++x)
            row[x] = lumaAt(x, y, frame, width);
    }
    for (int cy = 0; cy < height / 2; ++cy) {
        std::uint8_t* cbRow = chroma + cy * chromaStride;
        std::uint8_t* crRow = cr ? cr + cy * crStride : nullptr;
        for (int cx = 0; cx < width / 2; ++cx) {
            const auto [cb, crValue] = chromaAt(cx, cy, frame);
            if (crRow) {
                cbRow[cx] = cb;
                crRow[cx] = crValue;
            } else {
                cbRow[2 * cx] = cb;
                cbRow[2 * cx + 1] = crValue;
            }
        }
    }
}

HEVCCheck::Codecs HEVCCheck::machineCodecs(const Stop& stop, int threads) {
    Codecs codecs;
    // The functions keep their own copies of stop and threads, so they can be called after this
    // method returns; whatever stop itself refers to must still exist then.
    codecs.encode = [stop, threads](int width, int height) { return encode(width, height, stop, threads); };
    codecs.decode = [stop](const HEVCClip& clip, bool hardware) { return decode(clip, hardware, stop); };
    codecs.model = model();
    codecs.systemName = systemName();
    codecs.hardwareDecodeReported = hardwareDecodeReported();
    return codecs;
}

std::string HEVCCheck::run(const Progress& progress, const Stop& stop) {
    return run(progress, machineCodecs(stop), stop);
}

std::string HEVCCheck::run(const Progress& progress, const Codecs& codecs, const Stop& stop,
                           const std::vector<Size>& testSizes) {
    std::vector<std::string> lines;
    lines.push_back("HEVC decoder test — " + codecs.model + ", " + codecs.systemName);
    lines.push_back(std::string("Hardware HEVC decode reported: ") +
                    (codecs.hardwareDecodeReported ? "yes" : "no"));
    std::map<int, double> hardwareMeans;
    bool anyClip = false;
    try {
        for (const Size& size : testSizes) {
            // Supplied codecs are not handed stop, so for them a stop is noticed here, between
            // sizes. An empty stop or progress is allowed.
            if (stop && stop()) throw HEVCStopped();
            const std::string name = sizeText(size.width, size.height);
            if (progress) progress("Testing " + name + "…");
            HEVCClip clip;
            try {
                clip = codecs.encode(size.width, size.height);
            } catch (const HEVCStopped&) {
                // Passed on to the outer handler, so that quitting is not recorded as an encoding
                // failure.
                throw;
            } catch (const std::exception& error) {
                lines.push_back(name + ": could not encode test clip (" + error.what() + ")");
                // Without a clip there is nothing to decode. If this happens at every size,
                // anyClip stays false and the verdict is inconclusive.
                continue;
            }
            anyClip = true;
            lines.push_back(
                name + ": encoded " + std::to_string(clip.samples.size()) + " frames (" +
                (clip.usedHardware ? "hardware" : "software") + " encoder, " +
                format("%.1f s, %.2f MB/frame)", clip.encodeSeconds, clip.bytesPerFrame / 1000000.0));
            for (const bool hardware : {true, false}) {
                const std::string label = hardware ? "  hardware decode" : "  software decode";
                try {
                    const HEVCDecodeResult result = codecs.decode(clip, hardware);
                    std::string suffix;
                    // A decoder may report the other kind than was asked for; the line then says
                    // so.
                    if (result.usedHardware != hardware)
                        suffix =
                            std::string(" — reported ") + (result.usedHardware ? "hardware" : "software");
                    lines.push_back(label +
                                    format(": %.1f ms/frame mean, %.1f ms max (%.0f fps)", result.mean,
                                           result.max, 1000 / result.mean) +
                                    suffix);
                    // Only a decode both requested and reported as hardware reaches the verdict,
                    // so a fallback to software cannot pass for a fast hardware decoder. Of two
                    // sizes with equal width, the later replaces the earlier.
                    if (hardware && result.usedHardware) hardwareMeans[size.width] = result.mean;
                } catch (const HEVCStopped&) {
                    throw;
                } catch (const std::exception& error) {
                    lines.push_back(label + ": unavailable (" + error.what() + ")");
                }
            }
        }
    } catch (const HEVCStopped&) {
        // The application is quitting: nobody reads the report any more.
        return join(lines);
    }
    lines.push_back(verdict(hardwareMeans, anyClip));
    return join(lines);
}

}  // namespace morvane::app
