#pragma once

#include <QSGRendererInterface>

namespace morvane::app {

// The graphics API Qt Quick's windows (waiting screen, controls) draw with: Vulkan when the loader
// finds a device, else OpenGL (Mesa's, on most machines without a Vulkan driver), else the software
// scene graph. Without a Vulkan device the Viewer still starts, so its display check can say why no
// picture will come. Call after QApplication, before the first Qt Quick window.
struct SceneGraphChoice {
    static QSGRendererInterface::GraphicsApi choose();
    static bool vulkanDeviceFound();
    static bool openGLWorks();
};

}  // namespace morvane::app
