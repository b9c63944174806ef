// The main function of every Qt test program: a private Xvfb (unless the program only lists its
// tests), the xcb platform on it, one QApplication, then the tests.
//
// MORVANE_XVFB_SCREEN sets the screen geometry (default 2560x1440x24). MORVANE_TEST_DISPLAY=1 runs
// on the DISPLAY already set instead, to watch a test on a real desktop.

#include "tests/support/xvfb_server.h"

#include <QApplication>
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <iostream>
#include <memory>
#include <string>

int main(int argc, char** argv) {
    bool listing = false;
    for (int i = 1; i < argc; ++i)
        listing = listing || std::strncmp(argv[i], "--gtest_list_tests", 18) == 0;
    ::testing::InitGoogleTest(&argc, argv);
    if (listing)
        return RUN_ALL_TESTS();

    std::unique_ptr<morvane::testing::XvfbServer> server;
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
    setenv("QT_QPA_PLATFORM", "xcb", 1);
    int result = 0;
    {
        QApplication application(argc, argv);
        result = RUN_ALL_TESTS();
    }
    return result;
}
