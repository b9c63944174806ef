#pragma once

#include <QUrl>

namespace morvane::app {

class ControlSettings;

// Makes the QML module "Morvane.Controls" known, once per process: the "ControlKit" singleton (one
// per engine), the components and the types the views make themselves. Main thread, after the
// application object exists. Returns the accessibility settings every kit follows.
ControlSettings* registerControlKit();

// The controls and help window's root item, `ViewerControls`, 560 wide. Its properties: `model`
// (the Viewer model), `page` (0 the display page, otherwise help) and `support` (the support
// report, a SupportDiagnosticsObject made with the item and kept as long as it lives).
QUrl viewerControlsUrl();

// Every Qt Quick window of the program draws through Vulkan; call before the first window exists.
void useVulkanSceneGraph();

}  // namespace morvane::app
