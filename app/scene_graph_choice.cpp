#include "app/scene_graph_choice.h"

#include <vulkan/vulkan.h>
#include <QOffscreenSurface>
#include <QOpenGLContext>
#include <QQuickWindow>

namespace morvane::app {

QSGRendererInterface::GraphicsApi SceneGraphChoice::choose() {
    QSGRendererInterface::GraphicsApi api = QSGRendererInterface::Software;
    if (vulkanDeviceFound())
        api = QSGRendererInterface::Vulkan;
    else if (openGLWorks())
        api = QSGRendererInterface::OpenGL;
    QQuickWindow::setGraphicsApi(api);
    return api;
}

bool SceneGraphChoice::vulkanDeviceFound() {
    VkApplicationInfo application{};
    application.sType = VK_STRUCTURE_TYPE_APPLICATION_INFO;
    application.apiVersion = VK_API_VERSION_1_0;
    VkInstanceCreateInfo info{};
    info.sType = VK_STRUCTURE_TYPE_INSTANCE_CREATE_INFO;
    info.pApplicationInfo = &application;
    VkInstance instance = VK_NULL_HANDLE;
    if (vkCreateInstance(&info, nullptr, &instance) != VK_SUCCESS) return false;
    uint32_t devices = 0;
    VkResult counted = vkEnumeratePhysicalDevices(instance, &devices, nullptr);
    vkDestroyInstance(instance, nullptr);
    return counted == VK_SUCCESS && devices > 0;
}

bool SceneGraphChoice::openGLWorks() {
    QOpenGLContext context;
    if (!context.create()) return false;
    QOffscreenSurface surface;
    surface.setFormat(context.format());
    surface.create();
    bool current = surface.isValid() && context.makeCurrent(&surface);
    if (current) context.doneCurrent();
    return current;
}

}  // namespace morvane::app
