// Says whether a grab of the screen shows the picture the Host driver saved with --save-last, as
// the Viewer draws it: exactly for the lossless formats, within the texture check's tolerance for
// the BC ones.
//
//   compare_screen --format raw|blocks|bc7|bc1 SCREEN.bgra WIDTHxHEIGHT PICTURE.bgra WIDTHxHEIGHT

#include "codec/texture_check.h"
#include "tools/frame_packets.h"
#include "tools/screen_comparison.h"

#include <cstdio>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

namespace {

using namespace morvane;

constexpr const char* usage =
    "Usage: compare_screen --format raw|blocks|bc7|bc1 SCREEN.bgra WIDTHxHEIGHT PICTURE.bgra WIDTHxHEIGHT\n";

std::optional<std::vector<std::uint8_t>> readFile(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    if (!file) return std::nullopt;
    return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(file), {});
}

bool parseSize(const std::string& text, std::int64_t& width, std::int64_t& height) {
    long long w = 0, h = 0;
    char end = 0;
    if (std::sscanf(text.c_str(), "%lldx%lld%c", &w, &h, &end) != 2 || w < 1 || h < 1) return false;
    width = w, height = h;
    return true;
}

int tolerance(tools::PacketFormat format) {
    switch (format) {
        case tools::PacketFormat::bc7:
            return codec::TextureCheck::bc7Tolerance;
        case tools::PacketFormat::bc1:
            return codec::TextureCheck::bc1Tolerance;
        default:
            return 0;
    }
}

}  // namespace

int main(int argc, char** argv) {
    const std::vector<std::string> args(argv + 1, argv + argc);
    std::int64_t screenWidth = 0, screenHeight = 0, width = 0, height = 0;
    const auto format =
        args.size() == 6 && args[0] == "--format" ? tools::packetFormatNamed(args[1]) : std::nullopt;
    if (!format || !parseSize(args[3], screenWidth, screenHeight) || !parseSize(args[5], width, height)) {
        std::fputs(usage, stderr);
        return 2;
    }
    const auto screen = readFile(args[2]);
    const auto picture = readFile(args[4]);
    if (!screen || !picture) {
        std::fprintf(stderr, "compare_screen: cannot read %s\n", (screen ? args[4] : args[2]).c_str());
        return 2;
    }
    const std::string difference = tools::screenDifference({*screen, screenWidth, screenHeight},
                                                           {*picture, width, height}, tolerance(*format));
    if (difference.empty()) {
        std::printf("screen equals the Host's last picture\n");
        return 0;
    }
    std::printf("screen differs from the Host's last picture: %s\n", difference.c_str());
    return 1;
}
