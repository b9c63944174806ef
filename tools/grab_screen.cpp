// Saves what an X screen shows: the whole root window as a PNG file and, when asked, as raw BGRA
// bytes (width x height x 4, rows top first) for byte-exact comparisons.
//
//   grab_screen [--display NAME] [--bgra PATH] PNG_PATH

#include "platform/image/png_codec.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

namespace {

bool writeFile(const std::string& path, const std::vector<std::uint8_t>& bytes) {
    // A failed open needs no check of its own: the stream stays in its failed state, the write
    // does nothing and the result is false.
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    return static_cast<bool>(file);
}

// The position of a channel inside a pixel, from its mask.
int shiftOf(unsigned long mask) {
    int shift = 0;
    // Counts the zero bits below the mask: 0xff0000 gives 16. An empty mask gives 0; without the
    // first condition it would loop forever, as no set bit ever arrives.
    while (mask && !(mask & 1)) {
        mask >>= 1;
        ++shift;
    }
    return shift;
}

}  // namespace

int main(int argc, char** argv) {
    // Null makes XOpenDisplay use the DISPLAY environment variable.
    const char* displayName = nullptr;
    std::string bgraPath, pngPath;
    for (int i = 1; i < argc; ++i) {
        // An option in last place has no value and falls through to the usage text, because it
        // starts with a dash. A second path ends there too.
        if (std::strcmp(argv[i], "--display") == 0 && i + 1 < argc) {
            displayName = argv[++i];
        } else if (std::strcmp(argv[i], "--bgra") == 0 && i + 1 < argc) {
            bgraPath = argv[++i];
        } else if (argv[i][0] != '-' && pngPath.empty()) {
            pngPath = argv[i];
        } else {
            std::fprintf(stderr, "Usage: grab_screen [--display NAME] [--bgra PATH] PNG_PATH\n");
            return 2;
        }
    }
    if (pngPath.empty()) {
        std::fprintf(stderr, "Usage: grab_screen [--display NAME] [--bgra PATH] PNG_PATH\n");
        return 2;
    }
    Display* display = XOpenDisplay(displayName);
    if (!display) {
        std::fprintf(stderr, "grab_screen: cannot open the X display\n");
        return 1;
    }
    Window root = DefaultRootWindow(display);
    XWindowAttributes attributes{};
    XGetWindowAttributes(display, root, &attributes);
    XImage* image = XGetImage(display, root, 0, 0, static_cast<unsigned>(attributes.width),
                              static_cast<unsigned>(attributes.height), AllPlanes, ZPixmap);
    if (!image) {
        std::fprintf(stderr, "grab_screen: cannot read the screen\n");
        XCloseDisplay(display);
        return 1;
    }
    const auto width = static_cast<std::uint32_t>(image->width);
    const auto height = static_cast<std::uint32_t>(image->height);
    const int red = shiftOf(image->red_mask), green = shiftOf(image->green_mask),
              blue = shiftOf(image->blue_mask);
    // The product is computed in size_t from the first factor on, so a large screen does not
    // overflow 32 bits.
    std::vector<std::uint8_t> rgba(std::size_t{width} * height * 4), bgra(rgba.size());
    for (std::uint32_t y = 0; y < height; ++y)
        for (std::uint32_t x = 0; x < width; ++x) {
            unsigned long pixel = XGetPixel(image, static_cast<int>(x), static_cast<int>(y));
            // The cast keeps the low eight bits and drops the channels above. With a red mask of
            // 0xff0000 and a green one of 0xff00, pixel 0x112233 gives red 0x11, and the shift by
            // 8 leaves 0x1122, cut to green 0x22.
            auto r = static_cast<std::uint8_t>(pixel >> red), g = static_cast<std::uint8_t>(pixel >> green),
                 b = static_cast<std::uint8_t>(pixel >> blue);
            std::size_t at = (std::size_t{y} * width + x) * 4;
            // Alpha is set to 255 and not read from the pixel, so both outputs are opaque and
            // equal colors compare as equal bytes.
            rgba[at] = r, rgba[at + 1] = g, rgba[at + 2] = b, rgba[at + 3] = 255;
            bgra[at] = b, bgra[at + 1] = g, bgra[at + 2] = r, bgra[at + 3] = 255;
        }
    // Both copies are complete, so the image and the connection are released before the files are
    // written, and the error returns below have nothing of X to clean up.
    XDestroyImage(image);
    XCloseDisplay(display);

    if (!writeFile(pngPath,
                   morvane::platform::image::PngCodec::encodeStraightRgba(rgba, width, height, width * 4))) {
        std::fprintf(stderr, "grab_screen: cannot write %s\n", pngPath.c_str());
        return 1;
    }
    // The PNG is already written here and stays in place if the raw file fails.
    if (!bgraPath.empty() && !writeFile(bgraPath, bgra)) {
        std::fprintf(stderr, "grab_screen: cannot write %s\n", bgraPath.c_str());
        return 1;
    }
    std::printf("%s: %u x %u\n", pngPath.c_str(), width, height);
    return 0;
}
