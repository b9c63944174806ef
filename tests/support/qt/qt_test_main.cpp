// The main function of every Qt test program: the pinned environment (fonts, locale, style, scale,
// private user folders) and a private Xvfb (unless the program only lists its tests), the xcb
// platform on it, one QApplication, then the tests.
//
// MORVANE_XVFB_SCREEN sets the screen geometry (default 2560x1440x24). MORVANE_TEST_DISPLAY=1 runs
// on the DISPLAY already set instead, to watch a test on a real desktop.

#include "tests/support/qt/qt_test_environment.h"
#include "tests/support/xvfb_server.h"

#include <dlfcn.h>
#include <gtest/gtest.h>
#include <QApplication>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <iterator>
#include <memory>
#include <string>

namespace {

// The Vulkan loader unloads the driver when the last instance goes; the driver's leaks are then
// reported without names and no suppression can match them. Keep the driver named by
// VK_ICD_FILENAMES loaded for the life of the process, so the leak suppressions file applies.
void keepVulkanDriverLoaded() {
#if defined(__SANITIZE_ADDRESS__)
    const char* manifest = std::getenv("VK_ICD_FILENAMES");
    if (!manifest) return;
    std::ifstream file(manifest);
    const std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    const std::string key = "\"library_path\"";
    std::size_t at = text.find(key);
    if (at == std::string::npos) return;
    std::size_t open = text.find('"', text.find(':', at + key.size()));
    std::size_t close = open == std::string::npos ? open : text.find('"', open + 1);
    if (close == std::string::npos) return;
    dlopen(text.substr(open + 1, close - open - 1).c_str(), RTLD_NOW | RTLD_NODELETE);
#endif
}

}  // namespace

int main(int argc, char** argv) {
    bool listing = false;
    for (int i = 1; i < argc; ++i)
        listing = listing || std::strncmp(argv[i], "--gtest_list_tests", 18) == 0;
    ::testing::InitGoogleTest(&argc, argv);
    if (listing) return RUN_ALL_TESTS();

    std::unique_ptr<morvane::testing::QtTestEnvironment> environment;
    std::unique_ptr<morvane::testing::XvfbServer> server;
    try {
        environment = std::make_unique<morvane::testing::QtTestEnvironment>();
    } catch (const std::exception& error) {
        std::cerr << "Cannot pin the window tests' environment: " << error.what() << "\n";
        return 1;
    }
    const char* own = std::getenv("MORVANE_TEST_DISPLAY");
    if (!(own && std::string(own) == "1")) {
        const char* screen = std::getenv("MORVANE_XVFB_SCREEN");
        try {
            server = std::make_unique<morvane::testing::XvfbServer>(screen ? screen : "2560x1440x24");
        } catch (const std::exception& error) {
            std::cerr << "No X server for the window tests: " << error.what() << "\n";
            return 1;
        }
        setenv("DISPLAY", server->display().c_str(), 1);
    }
    keepVulkanDriverLoaded();
    int result = 0;
    {
        QApplication application(argc, argv);
        result = RUN_ALL_TESTS();
    }
    return result;
}
