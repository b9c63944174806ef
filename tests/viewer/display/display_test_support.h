#pragma once

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QImage>
#include <QScreen>
#include <QThread>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "codec/tile_storage.h"
#include "codec/tile_update.h"
#include "platform/dispatch/main_queue.h"
#include "platform/gpu/device.h"
#include "platform/gpu/validation_log.h"
#include "viewer/display/monitor_presentation.h"
#include "viewer/display/renderer.h"

namespace morvane::viewer::display::testing {

// Runs Qt's events (and the presentation's main queue) until the predicate holds or the time passes.
inline bool spinUntil(const std::function<bool()>& predicate, int milliseconds = 5000,
                      platform::dispatch::LoopMainQueue* queue = nullptr) {
    QElapsedTimer clock;
    clock.start();
    while (!predicate()) {
        if (clock.elapsed() > milliseconds) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        if (queue != nullptr) queue->runFor(std::chrono::milliseconds(1));
        QThread::msleep(1);
    }
    return true;
}

inline void spinFor(int milliseconds, platform::dispatch::LoopMainQueue* queue = nullptr) {
    spinUntil([] { return false; }, milliseconds, queue);
}

// What a completion received, from whichever thread it ran on.
struct CompletionRecord {
    std::mutex mutex;
    int calls = 0;
    std::exception_ptr error;
    std::thread::id thread;

    Renderer::Completion completion() {
        return [this](std::exception_ptr received) {
            std::lock_guard guard(mutex);
            ++calls;
            error = received;
            thread = std::this_thread::get_id();
        };
    }
    int count() {
        std::lock_guard guard(mutex);
        return calls;
    }
    std::string text() {
        std::lock_guard guard(mutex);
        if (!error) return {};
        try {
            std::rethrow_exception(error);
        } catch (const std::exception& failure) {
            return failure.what();
        }
        return "unknown";
    }
};

// A pixel word of the test pictures: B | G << 8 | R << 16 | A << 24.
using Picture = std::function<std::uint32_t(std::int64_t x, std::int64_t y)>;

inline std::uint32_t pattern(std::int64_t x, std::int64_t y) {
    const auto b = static_cast<std::uint32_t>((x * 7) & 255);
    const auto g = static_cast<std::uint32_t>((y * 5) & 255);
    const auto r = static_cast<std::uint32_t>(((x / 128) * 40 + (y / 64) * 13) & 255);
    return b | g << 8 | r << 16 | 0xFF000000u;
}

// A raw-tile update of the listed tiles of a picture (every tile when `indices` is empty and `full`).
inline codec::TileUpdate rawUpdate(std::uint64_t id, std::int64_t width, std::int64_t height, bool full,
                                   std::vector<std::uint16_t> indices, const Picture& picture) {
    const std::int64_t columns = (width + 127) / 128;
    const std::int64_t rows = (height + 63) / 64;
    if (indices.empty() && full) {
        for (std::int64_t t = 0; t < columns * rows; ++t)
            indices.push_back(static_cast<std::uint16_t>(t));
    }
    auto storage = codec::TileStorage::create(static_cast<std::int64_t>(indices.size()) * 32'768);
    auto* words = reinterpret_cast<std::uint32_t*>(storage->pointer());
    for (std::size_t k = 0; k < indices.size(); ++k) {
        const std::int64_t x0 = 128 * (indices[k] % columns);
        const std::int64_t y0 = 64 * (indices[k] / columns);
        for (std::int64_t y = 0; y < 64; ++y) {
            for (std::int64_t x = 0; x < 128; ++x)
                words[k * 8192 + y * 128 + x] = picture(x0 + x, y0 + y);
        }
    }
    // Field by field: the constructor's defaulted optionals trip a false maybe-uninitialized
    // warning of GCC 12 in the sanitizer build.
    codec::TileUpdate update;
    update.id = id;
    update.width = width;
    update.height = height;
    update.full = full;
    update.indices = std::move(indices);
    update.storage = std::move(storage);
    return update;
}

inline QImage grabScreen() {
    return QGuiApplication::primaryScreen()->grabWindow(0).toImage().convertToFormat(QImage::Format_RGB32);
}

// The first pixel of the screen that is not what `expected` says, or none.
inline std::optional<std::string> firstDifference(const QImage& screen,
                                                  const std::function<std::uint32_t(int x, int y)>& expected,
                                                  int tolerance = 0) {
    for (int y = 0; y < screen.height(); ++y) {
        const auto* line = reinterpret_cast<const std::uint32_t*>(screen.constScanLine(y));
        for (int x = 0; x < screen.width(); ++x) {
            const std::uint32_t want = expected(x, y) & 0xFFFFFFu;
            const std::uint32_t got = line[x] & 0xFFFFFFu;
            for (int shift = 0; shift < 24; shift += 8) {
                const int a = static_cast<int>((want >> shift) & 255);
                const int b = static_cast<int>((got >> shift) & 255);
                if (std::abs(a - b) > tolerance) {
                    char text[96];
                    std::snprintf(text, sizeof text, "at (%d, %d): got %06x, wanted %06x", x, y, got, want);
                    return std::string(text);
                }
            }
        }
    }
    return std::nullopt;
}

// Grabs the screen until it shows what `expected` says (the presentation reaches the X server a
// little after the GPU finished), saving the last grab under the build folder.
inline std::optional<std::string> screenShows(const std::string& name,
                                              const std::function<std::uint32_t(int x, int y)>& expected,
                                              int tolerance = 0) {
    std::optional<std::string> difference = std::string("never grabbed");
    QImage screen;
    spinUntil(
        [&] {
            screen = grabScreen();
            difference = firstDifference(screen, expected, tolerance);
            return !difference;
        },
        5000);
    screen.save(QString::fromStdString("screenshot_" + name + ".png"));
    return difference;
}

// Every test runs with the validation layer on, on lavapipe; a message fails the test.
class DisplayTest : public ::testing::Test {
  protected:
    void SetUp() override {
        platform::gpu::ValidationLog::shared().clear();
        platform::gpu::DeviceOptions options;
        options.validation = true;
        platform::gpu::Device::setDefaultOptions(options);
        mainQueue = platform::dispatch::LoopMainQueue::create();
        presentation = std::make_unique<MonitorPresentation>(mainQueue);
    }

    void TearDown() override {
        renderer.reset();
        presentation.reset();
        spinFor(50);
        platform::gpu::Device::setDefaultOptions(std::nullopt);
        std::string text;
        for (const std::string& message : platform::gpu::ValidationLog::shared().take())
            text += message + "\n";
        EXPECT_TRUE(text.empty()) << "Validation messages:\n" << text;
    }

    Renderer& makeRenderer() {
        renderer = std::make_unique<Renderer>(*presentation);
        return *renderer;
    }

    // Displays an update and waits for its completion; returns the failure text, empty for success.
    std::string displayAndWait(codec::TileUpdate update) {
        auto record = std::make_shared<CompletionRecord>();
        renderer->display(std::move(update), record->completion());
        EXPECT_TRUE(spinUntil([&] { return record->count() > 0; }));
        spinFor(20);
        EXPECT_EQ(record->count(), 1);
        return record->text();
    }

    std::shared_ptr<platform::dispatch::LoopMainQueue> mainQueue;
    std::unique_ptr<MonitorPresentation> presentation;
    std::unique_ptr<Renderer> renderer;
};

}  // namespace morvane::viewer::display::testing
