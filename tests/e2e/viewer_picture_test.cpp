// The real Viewer program on a private X screen in one namespace and the Host driver in the other:
// the picture on the screen is the driver's last frame, between black bands, the acknowledgements
// come in order, the waiting screen is back once the driver has gone, and SIGTERM ends the Viewer
// with 0 within five seconds.

#include "codec/texture_check.h"
#include "tests/support/net_namespace.h"
#include "tests/support/xvfb_server.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace morvane::viewer_e2e {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

constexpr int screenWidth = 1280, screenHeight = 800, pictureHeight = 640;
constexpr int band = (screenHeight - pictureHeight) / 2;

std::string readFile(const fs::path& path) {
    std::ifstream file(path, std::ios::binary);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

// Runs the program with its output in `log`; never returns in the child.
int execProgram(const std::vector<std::string>& argv, const fs::path& log) {
    int fd = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) return 120;
    ::dup2(fd, 1);
    ::dup2(fd, 2);
    std::vector<char*> args;
    for (const auto& arg : argv)
        args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);
    ::execv(args[0], args.data());
    return 121;
}

bool waitFor(const std::function<bool()>& condition, std::chrono::milliseconds timeout) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline) {
        if (condition()) return true;
        std::this_thread::sleep_for(100ms);
    }
    return condition();
}

// The screen as B, G, R, A bytes.
std::string grab(const std::string& display, const fs::path& folder, const std::string& name) {
    auto result =
        testing::runCommand({MORVANE_GRAB_PROGRAM, "--display", display, "--bgra",
                             (folder / (name + ".bgra")).string(), (folder / (name + ".png")).string()});
    EXPECT_EQ(result.exitCode, 0) << result.output;
    return readFile(folder / (name + ".bgra"));
}

// The waiting screen's scene in a BGRA grab of the whole screen, as a person sees it: the title's
// white in the middle, the violet glow low on the left.
bool showsWaitingScene(const std::string& screen) {
    if (screen.size() != std::size_t(screenWidth) * screenHeight * 4) return false;
    auto pixel = [&](int x, int y) {
        return reinterpret_cast<const std::uint8_t*>(screen.data()) + (y * screenWidth + x) * 4;
    };
    int whitest = 0;
    for (int y = screenHeight * 36 / 100; y < screenHeight * 44 / 100; ++y)
        for (int x = screenWidth / 2 - 150; x < screenWidth / 2 + 150; ++x) {
            const std::uint8_t* p = pixel(x, y);
            whitest = std::max(whitest, int(std::min({p[0], p[1], p[2]})));
        }
    const std::uint8_t* glow = pixel(screenWidth / 5, screenHeight * 4 / 5);
    return whitest > 200 && glow[0] > glow[1] + 20;
}

struct Road {
    const char* format;
    int tolerance;
};

class ViewerPicture : public ::testing::TestWithParam<Road> {};

TEST_P(ViewerPicture, TheScreenShowsTheLastFrameAndTheViewerQuitsCleanly) {
    MORVANE_SKIP_WITHOUT_ROOT();
    const auto& road = GetParam();
    testing::XvfbServer xvfb(std::to_string(screenWidth) + "x" + std::to_string(screenHeight) + "x24");
    testing::CablePair pair;
    fs::path folder =
        fs::temp_directory_path() / ("morvane-picture-" + std::to_string(::getpid()) + "-" + road.format);
    fs::remove_all(folder);
    fs::create_directories(folder / "config" / "Morvane");
    fs::create_directories(folder / "data");
    fs::create_directories(folder / "runtime");
    fs::permissions(folder / "runtime", fs::perms::owner_all);
    std::ofstream(folder / "config" / "Morvane" / "settings.ini")
        << "[General]\nlaunchAtLoginEnabled=false\nhasOpenedMenuBarControls=true\n";

    auto viewer = testing::spawnInNamespace(pair.a().namespaceName, [&] {
        ::setenv("DISPLAY", xvfb.display().c_str(), 1);
        ::setenv("XDG_CONFIG_HOME", (folder / "config").c_str(), 1);
        ::setenv("XDG_DATA_HOME", (folder / "data").c_str(), 1);
        ::setenv("XDG_RUNTIME_DIR", (folder / "runtime").c_str(), 1);
        // In the sanitizer build the program is checked for memory errors, not for the leaks the
        // Vulkan driver leaves at exit from a module it has unloaded, which no suppression can name.
        ::setenv("ASAN_OPTIONS", "detect_leaks=0:abort_on_error=1", 1);
        return execProgram({MORVANE_VIEWER_PROGRAM}, folder / "viewer.log");
    });
    const auto last = folder / "last.bgra";
    auto host = testing::spawnInNamespace(pair.b().namespaceName, [&] {
        // The driver encodes the GPU formats on the Vulkan driver too: the same holds for it.
        ::setenv("ASAN_OPTIONS", "detect_leaks=0:abort_on_error=1", 1);
        return execProgram({MORVANE_HOST_DRIVER_PROGRAM, "--interface", pair.b().interfaceName, "--width",
                            std::to_string(screenWidth), "--height", std::to_string(pictureHeight),
                            "--frames", "12", "--format", road.format, "--linger-ms", "4000", "--save-last",
                            last.string(), "--discovery-ms", "60000"},
                           folder / "driver.log");
    });

    ASSERT_TRUE(waitFor(
        [&] { return readFile(folder / "driver.log").find("last frame acknowledged") != std::string::npos; },
        90s))
        << "driver: " << readFile(folder / "driver.log") << "\nviewer: " << readFile(folder / "viewer.log");
    std::this_thread::sleep_for(500ms);
    auto shown = grab(xvfb.display(), folder, "picture");
    ASSERT_TRUE(host.wait(30s).succeeded()) << readFile(folder / "driver.log");
    const auto report = readFile(folder / "driver.log");
    EXPECT_NE(report.find("frames acknowledged: 12 (in order)"), std::string::npos) << report;

    const auto expected = readFile(last);
    const std::size_t row = screenWidth * 4;
    ASSERT_EQ(shown.size(), row * screenHeight);
    ASSERT_EQ(expected.size(), row * pictureHeight);
    auto* picture = reinterpret_cast<const std::uint8_t*>(shown.data()) + row * band;
    EXPECT_NO_THROW(codec::TextureCheck::compare(
        std::span<const std::uint8_t>(picture, expected.size()),
        std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(expected.data()),
                                      expected.size()),
        road.tolerance));
    for (std::size_t at = 0; at < row * band; at += 4) {
        auto* top = reinterpret_cast<const std::uint8_t*>(shown.data()) + at;
        auto* bottom = top + row * (band + pictureHeight);
        ASSERT_TRUE(top[0] == 0 && top[1] == 0 && top[2] == 0 && bottom[0] == 0 && bottom[1] == 0 &&
                    bottom[2] == 0)
            << "band pixel " << at / 4;
    }

    // The driver has ended the session: the picture window has gone and the waiting screen draws
    // its scene again in its place.
    EXPECT_TRUE(waitFor([&] { return showsWaitingScene(grab(xvfb.display(), folder, "waiting")); }, 10s))
        << "the last grab is " << (folder / "waiting.png") << "\nviewer: " << readFile(folder / "viewer.log");

    ASSERT_EQ(::kill(viewer.pid(), SIGTERM), 0);
    auto quit = viewer.wait(5s);
    EXPECT_TRUE(quit.succeeded()) << quit << "\n" << readFile(folder / "viewer.log");
    if (!HasFailure()) fs::remove_all(folder);
}

INSTANTIATE_TEST_SUITE_P(Formats, ViewerPicture,
                         ::testing::Values(Road{"raw", 0}, Road{"blocks", 0},
                                           Road{"bc7", codec::TextureCheck::bc7Tolerance},
                                           Road{"bc1", codec::TextureCheck::bc1Tolerance}),
                         [](const auto& info) { return std::string(info.param.format); });

}  // namespace
}  // namespace morvane::viewer_e2e
