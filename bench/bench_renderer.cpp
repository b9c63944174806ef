// Receive-to-present through the real picture renderer on lavapipe (validation off), on an Xvfb
// screen of the picture's size: raw tiles, palette blocks and BC7, at 2560 x 1440 and 5120 x 2880,
// full updates and 20-tile updates, every packet encoded before timing. Per row, frame by frame and
// interleaved: T, from the packet handed to the decoder until the renderer's completion; D, the
// decode alone; U, the upload alone (the same encode on the same device, committed and waited); F,
// the expose redraw (draw and present of the kept texture, waited). Medians of 30 frames (BC7 above
// 2560 x 1440: 10, see measuredFrames); the renderer adds nothing of its own beyond the GPU's work
// when T stays within 1.15 x (D + U + F).
#include <benchmark/benchmark.h>

#include <sys/wait.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QGuiApplication>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "codec/desktop_decoder.h"
#include "codec/native/tile_geometry.h"
#include "platform/dispatch/main_queue.h"
#include "platform/gpu/buffer.h"
#include "platform/gpu/command_buffer.h"
#include "platform/gpu/command_queue.h"
#include "platform/gpu/device.h"
#include "platform/gpu/texture.h"
#include "tests/support/xvfb_server.h"
#include "tools/frame_packets.h"
#include "viewer/display/cursor_view.h"
#include "viewer/display/monitor_presentation.h"
#include "viewer/display/renderer.h"
#include "viewer/display/tile_uploads.h"

namespace {

using namespace morvane;
namespace gpu = platform::gpu;
using Clock = std::chrono::steady_clock;

// Lavapipe samples BC7 on the processor: a 5120 x 2880 draw takes seconds, and each frame draws
// twice (T and F), so that row measures fewer frames to finish in minutes; its output says so.
int measuredFrames(tools::PacketFormat format, std::int64_t width, std::int64_t height) {
    return format == tools::PacketFormat::bc7 && width * height > 2560 * 1440 ? 10 : 30;
}

double milliseconds(Clock::time_point from, Clock::time_point to) {
    return std::chrono::duration<double, std::milli>(to - from).count();
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const std::size_t middle = values.size() / 2;
    return values.size() % 2 == 1 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

void spin(int ms) {
    const auto end = Clock::now() + std::chrono::milliseconds(ms);
    while (Clock::now() < end)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
}

// The upload of one update on its own: the renderer's encode into a texture of the same kind.
class UploadAlone {
  public:
    UploadAlone(std::shared_ptr<gpu::Device> device, tools::PacketFormat format, std::int64_t width,
                std::int64_t height)
        : device_(std::move(device)), queue_(device_->makeCommandQueue()) {
        gpu::TextureDescriptor descriptor;
        descriptor.width = static_cast<std::uint32_t>(width);
        descriptor.height = static_cast<std::uint32_t>(height);
        descriptor.storageMode = gpu::StorageMode::gpuPrivate;
        descriptor.usage = gpu::textureUsageShaderRead | gpu::textureUsageShaderWrite;
        if (format == tools::PacketFormat::bc7) {
            descriptor.pixelFormat = gpu::PixelFormat::bc7RgbaUnorm;
            descriptor.usage = gpu::textureUsageShaderRead;
        }
        texture_ = device_->makeTexture(descriptor);
        uploads_ = std::make_unique<viewer::display::TileUploads>(device_);
    }

    void run(const codec::TileUpdate& update) {
        auto& input = inputs_[update.storage.get()];
        if (!input) {
            input = device_->makeBuffer(update.storage->pointer(),
                                        static_cast<std::size_t>(update.storage->capacity()), update.storage);
        }
        auto command = queue_->makeCommandBuffer();
        uploads_->forUpdate(update).encode(*command, input, update, texture_);
        command->commit();
        command->waitUntilCompleted();
    }

  private:
    std::shared_ptr<gpu::Device> device_;
    std::shared_ptr<gpu::CommandQueue> queue_;
    std::shared_ptr<gpu::Texture> texture_;
    std::unique_ptr<viewer::display::TileUploads> uploads_;
    std::map<const codec::TileStorage*, std::shared_ptr<gpu::Buffer>> inputs_;
};

void receiveToPresent(benchmark::State& state, std::int64_t width, std::int64_t height,
                      tools::PacketFormat format, bool full) {
    const std::int64_t tiles = codec::native::tileCount(width, height);
    tools::FramePackets packets(width, height, full ? 1.0 : 20.0 / static_cast<double>(tiles), format);
    packets.prepareReplay(full ? 0 : 8);

    auto mainQueue = platform::dispatch::LoopMainQueue::create();
    viewer::display::MonitorPresentation presentation(mainQueue);
    viewer::display::Renderer renderer(presentation);
    renderer.show();
    spin(300);
    codec::DesktopDecoder timedDecoder;
    codec::DesktopDecoder aloneDecoder;
    UploadAlone upload(renderer.device(), format, width, height);
    auto idleQueue = renderer.device()->makeCommandQueue();

    const int frames = measuredFrames(format, width, height);
    std::vector<double> total, decode, uploads, redraw;
    for (auto _ : state) {
        for (std::uint64_t id = 1; id <= static_cast<std::uint64_t>(frames) + 1; ++id) {
            const std::vector<std::uint8_t> packet = packets.packet(id);

            std::atomic<bool> done = false;
            std::exception_ptr failure;
            const auto t0 = Clock::now();
            renderer.display(timedDecoder.decode(packet), [&](std::exception_ptr error) {
                failure = error;
                done = true;
            });
            while (!done)
                std::this_thread::yield();
            const auto t1 = Clock::now();
            if (failure) std::rethrow_exception(failure);

            const auto d0 = Clock::now();
            codec::TileUpdate alone = aloneDecoder.decode(packet);
            const auto d1 = Clock::now();
            upload.run(alone);
            const auto u1 = Clock::now();
            renderer.view().onExpose();
            auto idle = idleQueue->makeCommandBuffer();
            idle->commit();
            idle->waitUntilCompleted();
            const auto f1 = Clock::now();

            QCoreApplication::processEvents();
            // The first frame makes the texture and warms every path: left out.
            if (id == 1) continue;
            total.push_back(milliseconds(t0, t1));
            decode.push_back(milliseconds(d0, d1));
            uploads.push_back(milliseconds(d1, u1));
            redraw.push_back(milliseconds(u1, f1));
        }
        state.SetIterationTime(median(total) / 1000.0);
    }
    const double t = median(total);
    const double bound = median(decode) + median(uploads) + median(redraw);
    state.counters["T_ms"] = t;
    state.counters["D_ms"] = median(decode);
    state.counters["U_ms"] = median(uploads);
    state.counters["F_ms"] = median(redraw);
    state.counters["T_over_DUF"] = t / bound;
    state.counters["target"] = 1.15;
    state.counters["frames"] = frames;
    std::printf(
        "%s %s %lldx%lld: T %.2f ms, D %.2f + U %.2f + F %.2f = %.2f ms, T / (D + U + F) = %.3f (target "
        "1.15), medians of %d frames\n",
        std::string(tools::name(format)).c_str(), full ? "full" : "20 tiles", static_cast<long long>(width),
        static_cast<long long>(height), t, median(decode), median(uploads), median(redraw), bound, t / bound,
        frames);
    renderer.close();
}

// One screen size per process: the X server's screen is the picture's size.
int runForScreen(int argc, char** argv, std::int64_t width, std::int64_t height) {
    morvane::testing::XvfbServer server(std::to_string(width) + "x" + std::to_string(height) + "x24");
    setenv("DISPLAY", server.display().c_str(), 1);
    setenv("QT_QPA_PLATFORM", "xcb", 1);
    if (std::getenv("VK_ICD_FILENAMES") == nullptr) {
        for (const auto& entry : std::filesystem::directory_iterator("/usr/share/vulkan/icd.d")) {
            if (entry.path().filename().string().rfind("lvp_icd.", 0) == 0) {
                setenv("VK_ICD_FILENAMES", entry.path().c_str(), 1);
            }
        }
    }
    int qtArgc = 1;
    QGuiApplication application(qtArgc, argv);
    for (tools::PacketFormat format :
         {tools::PacketFormat::raw, tools::PacketFormat::blocks, tools::PacketFormat::bc7}) {
        for (bool full : {true, false}) {
            const std::string name = "BM_ReceiveToPresent/" + std::string(tools::name(format)) + "/" +
                                     std::to_string(width) + "x" + std::to_string(height) + "/" +
                                     (full ? "full" : "20tiles");
            benchmark::RegisterBenchmark(name.c_str(), receiveToPresent, width, height, format, full)
                ->Iterations(1)
                ->UseManualTime()
                ->Unit(benchmark::kMillisecond);
        }
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    int result = 0;
    for (auto [width, height] : {std::pair<std::int64_t, std::int64_t>{2560, 1440}, {5120, 2880}}) {
        std::fflush(stdout);
        const pid_t child = fork();
        if (child == 0) _exit(runForScreen(argc, argv, width, height));
        int status = 0;
        waitpid(child, &status, 0);
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) result = 1;
    }
    return result;
}
