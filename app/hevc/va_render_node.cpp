/*
 * Finds a VA-API render node whose driver lists HEVC Main for decoding or encoding, and either
 * wraps it in a libavutil device or just reports that there is one. Nodes are tried in number
 * order: openNode() brings up libva, listsHevcMain() asks the driver, and a node that fails is
 * closed before the next is tried. The file descriptor and the display travel as a pair with one
 * owner at a time. That is OpenNode, which has no destructor and needs close() called on each
 * path, until the device context takes over with releaseNode().
 */
#include "app/hevc/va_render_node.h"

extern "C" {
#include <libavutil/buffer.h>
#include <libavutil/hwcontext.h>
#include <libavutil/hwcontext_vaapi.h>
}
#include <va/va.h>
#include <va/va_drm.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace morvane::app {
namespace {

void silent(void*, const char*) {}

struct OpenNode {
    int fd = -1;
    VADisplay display = nullptr;
    // The display works through the descriptor, so it is terminated first. Resetting both fields
    // makes a second close() do nothing.
    void close() {
        if (display) vaTerminate(display);
        if (fd >= 0) ::close(fd);
        display = nullptr;
        fd = -1;
    }
};

std::vector<std::string> renderNodes() {
    std::vector<std::pair<int, std::string>> found;
    std::error_code error;
    // With the error code passed in, a missing or unreadable folder gives an empty range instead
    // of an exception, and the callers then find no node.
    for (const auto& entry : std::filesystem::directory_iterator("/dev/dri", error)) {
        const std::string name = entry.path().filename().string();
        if (name.rfind("renderD", 0) != 0) continue;
        // Skips the seven characters of "renderD", so "renderD128" gives 128.
        found.emplace_back(std::atoi(name.c_str() + 7), entry.path().string());
    }
    // Sorted as numbers, renderD99 comes before renderD128; sorted as text it would come after.
    std::sort(found.begin(), found.end());
    std::vector<std::string> paths;
    for (auto& node : found)
        paths.push_back(std::move(node.second));
    return paths;
}

bool openNode(const std::string& path, OpenNode& node) {
    node.fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
    if (node.fd < 0) return false;
    node.display = vaGetDisplayDRM(node.fd);
    if (!node.display) {
        node.close();
        return false;
    }
    // Set before vaInitialize, which loads the driver and would otherwise already print messages.
    vaSetErrorCallback(node.display, silent, nullptr);
    vaSetInfoCallback(node.display, silent, nullptr);
    int major = 0, minor = 0;
    if (vaInitialize(node.display, &major, &minor) != VA_STATUS_SUCCESS) {
        node.close();
        return false;
    }
    return true;
}

bool listsHevcMain(VADisplay display, VaRenderNode::Use use) {
    const int most = vaMaxNumEntrypoints(display);
    if (most <= 0) return false;
    // libva writes into this array without being told its size, so it must have room for the
    // display's maximum; count then says how many entries were filled.
    std::vector<VAEntrypoint> entrypoints(static_cast<std::size_t>(most));
    int count = 0;
    // A driver that does not know the profile answers with an error, which counts as not listed.
    if (vaQueryConfigEntrypoints(display, VAProfileHEVCMain, entrypoints.data(), &count) != VA_STATUS_SUCCESS)
        return false;
    for (int i = 0; i < count; ++i) {
        const VAEntrypoint entrypoint = entrypoints[static_cast<std::size_t>(i)];
        // VLD is the entry point that decodes a whole bitstream. For encoding, either the normal
        // or the low-power slice encoder will do.
        if (use == VaRenderNode::Use::decode && entrypoint == VAEntrypointVLD) return true;
        if (use == VaRenderNode::Use::encode &&
            (entrypoint == VAEntrypointEncSlice || entrypoint == VAEntrypointEncSliceLP))
            return true;
    }
    return false;
}

// libavutil calls this when the last reference to the device goes, while hwctx is still valid.
void releaseNode(AVHWDeviceContext* device) {
    auto* vaapi = static_cast<AVVAAPIDeviceContext*>(device->hwctx);
    if (vaapi->display) vaTerminate(vaapi->display);
    ::close(static_cast<int>(reinterpret_cast<std::intptr_t>(device->user_opaque)));
}

}  // namespace

AVBufferRef* VaRenderNode::openHevcDevice(Use use) {
    for (const std::string& path : renderNodes()) {
        OpenNode node;
        if (!openNode(path, node)) continue;
        if (!listsHevcMain(node.display, use)) {
            node.close();
            continue;
        }
        AVBufferRef* reference = av_hwdevice_ctx_alloc(AV_HWDEVICE_TYPE_VAAPI);
        if (!reference) {
            node.close();
            return nullptr;
        }
        auto* device = reinterpret_cast<AVHWDeviceContext*>(reference->data);
        static_cast<AVVAAPIDeviceContext*>(device->hwctx)->display = node.display;
        // The descriptor itself is stored in the pointer's value, with nothing allocated;
        // releaseNode() casts it back.
        device->user_opaque = reinterpret_cast<void*>(static_cast<std::intptr_t>(node.fd));
        device->free = releaseNode;
        // From here the device owns the node; releasing the reference closes it.
        if (av_hwdevice_ctx_init(reference) < 0) {
            // Dropping the reference runs releaseNode(), so calling node.close() here as well
            // would release the display and descriptor twice.
            av_buffer_unref(&reference);
            continue;
        }
        return reference;
    }
    return nullptr;
}

bool VaRenderNode::hevcDecodeListed() {
    for (const std::string& path : renderNodes()) {
        OpenNode node;
        if (!openNode(path, node)) continue;
        const bool listed = listsHevcMain(node.display, Use::decode);
        node.close();
        if (listed) return true;
    }
    return false;
}

}  // namespace morvane::app
