/*
 * Joins two views of the monitors: Qt's screens and the outputs the X server reports through
 * RandR, matched by name. outputs() does the server work, and screens(), currentMode() and
 * onlineDisplays() each take a fresh snapshot from it, so two calls may differ if a monitor is
 * plugged in between. The display numbers from screens() are the ones currentMode() accepts. A
 * null display_ is the single mark for having no RandR, and outputs() turns it into an empty
 * optional.
 */
#include "app/controls/desktop_display_inventory.h"

#include <QGuiApplication>
#include <QScreen>

#include <X11/Xlib.h>
#include <X11/extensions/Xrandr.h>

#include <algorithm>
#include <array>
#include <memory>

namespace morvane::app {

namespace {

// Gives null without a QGuiApplication, and also when Qt runs on a platform other than X11, such
// as Wayland, where the native interface is absent.
Display* applicationDisplay() {
    auto* application = qobject_cast<QGuiApplication*>(QCoreApplication::instance());
    if (!application) return nullptr;
    auto* x11 = application->nativeInterface<QNativeInterface::QX11Application>();
    return x11 ? x11->display() : nullptr;
}

// The refresh rate of a mode in Hz; 0 when the server gives no timing.
double refreshRate(const XRRModeInfo& mode) {
    // The rate is the pixel clock divided by the pixels in one pass, blanking included:
    // 148,500,000 / (2200 * 1125) is 60 Hz. Double scan sends each line twice, and an interlaced
    // pass carries half the lines, so the result for interlace counts fields, not whole frames.
    double lines = mode.vTotal;
    if (mode.modeFlags & RR_DoubleScan) lines *= 2;
    if (mode.modeFlags & RR_Interlace) lines /= 2;
    if (mode.hTotal == 0 || lines == 0) return 0;
    return double(mode.dotClock) / (double(mode.hTotal) * lines);
}

// Qt's X11 screens carry the RandR output name, which is what links the two lists.
QScreen* screenNamed(const std::string& name) {
    for (QScreen* screen : QGuiApplication::screens())
        if (screen->name().toStdString() == name) return screen;
    return nullptr;
}

}  // namespace

DesktopDisplayInventory::DesktopDisplayInventory() : DesktopDisplayInventory(applicationDisplay()) {}

DesktopDisplayInventory::DesktopDisplayInventory(Display* display) : display_(display) {
    int eventBase = 0;
    int errorBase = 0;
    // Dropping the pointer here spares every later method its own check for the extension.
    if (display_ && !XRRQueryExtension(display_, &eventBase, &errorBase)) display_ = nullptr;
}

bool DesktopDisplayInventory::isBuiltInOutputName(std::string_view name) {
    constexpr std::array<std::string_view, 3> panels{"eDP", "LVDS", "DSI"};
    // A case-sensitive prefix match: "eDP-1" is built in, while "DP-1" is not.
    return std::any_of(panels.begin(), panels.end(),
                       [&](std::string_view panel) { return name.starts_with(panel); });
}

std::optional<std::vector<DesktopDisplayInventory::Output>> DesktopDisplayInventory::outputs() const {
    if (!display_) return std::nullopt;
    // The Current variant returns the configuration the server already holds, without probing the
    // monitors again, which can be slow. The unique_ptrs here and below free each reply on every
    // way out of the loop.
    std::unique_ptr<XRRScreenResources, decltype(&XRRFreeScreenResources)> resources(
        XRRGetScreenResourcesCurrent(display_, DefaultRootWindow(display_)), &XRRFreeScreenResources);
    if (!resources) return std::nullopt;
    std::vector<Output> list;
    for (int index = 0; index < resources->noutput; ++index) {
        std::unique_ptr<XRROutputInfo, decltype(&XRRFreeOutputInfo)> info(
            XRRGetOutputInfo(display_, resources.get(), resources->outputs[index]), &XRRFreeOutputInfo);
        // An output can be connected yet switched off; it then has no CRTC and shows no picture,
        // so it is left out.
        if (!info || info->connection != RR_Connected || info->crtc == 0) continue;
        std::unique_ptr<XRRCrtcInfo, decltype(&XRRFreeCrtcInfo)> crtc(
            XRRGetCrtcInfo(display_, resources.get(), info->crtc), &XRRFreeCrtcInfo);
        if (!crtc || crtc->mode == 0) continue;
        Output output;
        output.id = std::uint32_t(resources->outputs[index]);
        // The maximum keeps a negative length from turning into a huge size_t.
        output.name.assign(info->name, std::size_t(std::max(info->nameLen, 0)));
        output.crtc = info->crtc;
        output.bounds = {double(crtc->x), double(crtc->y), double(crtc->width), double(crtc->height)};
        output.mode.pixelWidth = crtc->width;
        output.mode.pixelHeight = crtc->height;
        // The CRTC names its mode only by id, so the timing has to be found in the shared mode
        // list; without a match the refresh rate keeps its default.
        for (int mode = 0; mode < resources->nmode; ++mode)
            if (resources->modes[mode].id == crtc->mode)
                output.mode.refreshRate = refreshRate(resources->modes[mode]);
        list.push_back(std::move(output));
    }
    return list;
}

std::vector<diagnostics::ScreenInfo> DesktopDisplayInventory::screens() {
    const auto known = outputs();
    std::vector<diagnostics::ScreenInfo> list;
    for (QScreen* screen : QGuiApplication::screens()) {
        diagnostics::ScreenInfo info;
        info.backingScaleFactor = screen->devicePixelRatio();
        const std::string name = screen->name().toStdString();
        // A screen with no output of its name is still listed, with the display number left at its
        // default.
        if (known)
            for (const Output& output : *known)
                if (output.name == name) info.displayNumber = output.id;
        list.push_back(info);
    }
    return list;
}

std::optional<diagnostics::DisplayMode> DesktopDisplayInventory::currentMode(std::uint32_t displayNumber) {
    const auto known = outputs();
    if (!known) return std::nullopt;
    for (const Output& output : *known) {
        if (output.id != displayNumber) continue;
        diagnostics::DisplayMode mode = output.mode;
        // The logical size is what the desktop lays windows out in.
        const QScreen* screen = screenNamed(output.name);
        // Qt's geometry is in device-independent pixels: a 3840 pixel wide output at scale 2 gives
        // 1920. Without a matching screen the pixel size stands in. Negative sizes are raised to 0
        // before the unsigned conversion.
        mode.width = screen ? std::uint64_t(std::max(screen->geometry().width(), 0)) : mode.pixelWidth;
        mode.height = screen ? std::uint64_t(std::max(screen->geometry().height(), 0)) : mode.pixelHeight;
        return mode;
    }
    return std::nullopt;
}

std::optional<std::vector<diagnostics::OnlineDisplay>> DesktopDisplayInventory::onlineDisplays(
    std::size_t maximum) {
    const auto known = outputs();
    if (!known) return std::nullopt;
    std::vector<diagnostics::OnlineDisplay> list;
    // Each pass adds one display, so the cap keeps the first `maximum` outputs in server order; a
    // maximum of 0 gives an empty list, not an empty optional.
    for (std::size_t index = 0; index < known->size() && list.size() < maximum; ++index) {
        const Output& output = (*known)[index];
        diagnostics::OnlineDisplay display;
        display.id = output.id;
        display.builtIn = isBuiltInOutputName(output.name);
        display.bounds = output.bounds;
        // Outputs that share a CRTC show one picture: each later one mirrors the first.
        for (std::size_t earlier = 0; earlier < index; ++earlier)
            if ((*known)[earlier].crtc == output.crtc) {
                // Stopping at the first match makes every later output point at the same one: with
                // A, B and C on one CRTC, both B and C mirror A. The target comes earlier, so it
                // is always in the returned list too.
                display.mirrors = (*known)[earlier].id;
                break;
            }
        list.push_back(display);
    }
    return list;
}

}  // namespace morvane::app
