/*
 * Opens a Vulkan instance and logical device and hands them out as a Device that makes buffers,
 * textures, libraries, pipelines and queues. create() stores the options and runs open(), whose
 * phases fill context_ step by step; later phases read what earlier ones wrote, so their order is
 * fixed. A machine that does not qualify ends in a null pointer, while failed Vulkan calls go
 * through check(). The destructor tears down whatever part of context_ was reached, so a
 * half-opened device needs no cleanup of its own. The default options live in this file behind a
 * mutex, apart from any device.
 */
#include "platform/gpu/device.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <utility>

#include "platform/gpu/buffer.h"
#include "platform/gpu/command_queue.h"
#include "platform/gpu/completion_waiter.h"
#include "platform/gpu/compute_pipeline.h"
#include "platform/gpu/gpu_error.h"
#include "platform/gpu/library.h"
#include "platform/gpu/texture.h"
#include "platform/gpu/validation_log.h"
#include "platform/gpu/vulkan_check.h"
#include "platform/gpu/vulkan_struct.h"

namespace morvane::platform::gpu {

namespace {

// The error text in createInstance() spells this name out again, so change both together.
constexpr const char* validationLayer = "VK_LAYER_KHRONOS_validation";
// Window surfaces on X11 (also under XWayland).
constexpr const char* presentationInstanceExtensions[] = {"VK_KHR_surface", "VK_KHR_xcb_surface"};

// Guards defaultOptionsOverride, which any thread may read or replace.
std::mutex defaultOptionsMutex;
// Empty means that nothing was set and defaultOptions() asks the environment instead.
std::optional<DeviceOptions> defaultOptionsOverride;

// Vulkan may call this from whichever thread made the offending call. The data and its text are
// both tested, so record() gets a non-null string.
VKAPI_ATTR VkBool32 VKAPI_CALL onValidationMessage(VkDebugUtilsMessageSeverityFlagBitsEXT,
                                                   VkDebugUtilsMessageTypeFlagsEXT,
                                                   const VkDebugUtilsMessengerCallbackDataEXT* data, void*) {
    ValidationLog::shared().record(data != nullptr && data->pMessage != nullptr ? data->pMessage
                                                                                : "(no message text)");
    // VK_FALSE lets the Vulkan call that raised the message carry on; VK_TRUE would make it fail.
    return VK_FALSE;
}

// Used twice by createInstance(): chained to the instance info and again for the lasting
// messenger, so both report the same severities and types.
VkDebugUtilsMessengerCreateInfoEXT messengerInfo() {
    auto info = vulkanStruct<VkDebugUtilsMessengerCreateInfoEXT>(
        VK_STRUCTURE_TYPE_DEBUG_UTILS_MESSENGER_CREATE_INFO_EXT);
    // Verbose and info messages are left out, so the log receives only warnings and errors.
    info.messageSeverity =
        VK_DEBUG_UTILS_MESSAGE_SEVERITY_WARNING_BIT_EXT | VK_DEBUG_UTILS_MESSAGE_SEVERITY_ERROR_BIT_EXT;
    info.messageType = VK_DEBUG_UTILS_MESSAGE_TYPE_GENERAL_BIT_EXT |
                       VK_DEBUG_UTILS_MESSAGE_TYPE_VALIDATION_BIT_EXT |
                       VK_DEBUG_UTILS_MESSAGE_TYPE_PERFORMANCE_BIT_EXT;
    info.pfnUserCallback = onValidationMessage;
    return info;
}

// Asks twice, first for the count and then for the entries. With no layers installed the vector is
// empty and the answer is false.
bool hasLayer(const char* name) {
    std::uint32_t count = 0;
    check(vkEnumerateInstanceLayerProperties(&count, nullptr), "vkEnumerateInstanceLayerProperties");
    std::vector<VkLayerProperties> layers(count);
    check(vkEnumerateInstanceLayerProperties(&count, layers.data()), "vkEnumerateInstanceLayerProperties");
    return std::any_of(layers.begin(), layers.end(), [&](const VkLayerProperties& layer) {
        return std::strcmp(layer.layerName, name) == 0;
    });
}

// The null layer name limits the list to extensions of the Vulkan implementation and implicitly
// enabled layers. An extension offered only by an explicit layer is not found here.
bool hasInstanceExtension(const char* name) {
    std::uint32_t count = 0;
    check(vkEnumerateInstanceExtensionProperties(nullptr, &count, nullptr),
          "vkEnumerateInstanceExtensionProperties");
    std::vector<VkExtensionProperties> extensions(count);
    check(vkEnumerateInstanceExtensionProperties(nullptr, &count, extensions.data()),
          "vkEnumerateInstanceExtensionProperties");
    return std::any_of(extensions.begin(), extensions.end(), [&](const VkExtensionProperties& extension) {
        return std::strcmp(extension.extensionName, name) == 0;
    });
}

// Same two-step query for one physical device. It needs no logical device, so it can be used while
// candidates are still being compared.
bool hasDeviceExtension(VkPhysicalDevice device, const char* name) {
    std::uint32_t count = 0;
    check(vkEnumerateDeviceExtensionProperties(device, nullptr, &count, nullptr),
          "vkEnumerateDeviceExtensionProperties");
    std::vector<VkExtensionProperties> extensions(count);
    check(vkEnumerateDeviceExtensionProperties(device, nullptr, &count, extensions.data()),
          "vkEnumerateDeviceExtensionProperties");
    return std::any_of(extensions.begin(), extensions.end(), [&](const VkExtensionProperties& extension) {
        return std::strcmp(extension.extensionName, name) == 0;
    });
}

// Lower is better: discrete, integrated, virtual, other, and the processor's own emulation last.
int rank(VkPhysicalDeviceType type) {
    switch (type) {
        case VK_PHYSICAL_DEVICE_TYPE_DISCRETE_GPU:
            return 0;
        case VK_PHYSICAL_DEVICE_TYPE_INTEGRATED_GPU:
            return 1;
        case VK_PHYSICAL_DEVICE_TYPE_VIRTUAL_GPU:
            return 2;
        case VK_PHYSICAL_DEVICE_TYPE_CPU:
            return 4;
        // Takes in VK_PHYSICAL_DEVICE_TYPE_OTHER and any type value not named above, still ahead
        // of the processor's 4.
        default:
            return 3;
    }
}

// The one queue family the device is used through: compute, and for presentation graphics too
// (the display draws and presents on the queue the kernels run on).
std::optional<std::uint32_t> queueFamily(VkPhysicalDevice device, bool presentation) {
    // A family must carry all the needed bits at once. With family 0 compute only and family 1
    // graphics and compute, plain use gets 0 and presentation gets 1.
    const VkQueueFlags needed =
        presentation ? VK_QUEUE_COMPUTE_BIT | VK_QUEUE_GRAPHICS_BIT : VK_QUEUE_COMPUTE_BIT;
    std::uint32_t count = 0;
    vkGetPhysicalDeviceQueueFamilyProperties(device, &count, nullptr);
    std::vector<VkQueueFamilyProperties> families(count);
    vkGetPhysicalDeviceQueueFamilyProperties(device, &count, families.data());
    for (std::uint32_t index = 0; index < count; ++index) {
        if ((families[index].queueFlags & needed) == needed) return index;
    }
    // No family fits; choosePhysicalDevice() then skips the device.
    return std::nullopt;
}

// True only when the format has all the asked features, and only for optimally tiled images;
// linear tiling and buffer features are not looked at.
bool formatHas(VkPhysicalDevice device, VkFormat format, VkFormatFeatureFlags features) {
    VkFormatProperties properties{};
    vkGetPhysicalDeviceFormatProperties(device, format, &properties);
    return (properties.optimalTilingFeatures & features) == features;
}

}  // namespace

// Turns a GpuError into a line on stderr and a null pointer. When no device qualifies, create()
// returns null by itself and nothing is printed.
std::shared_ptr<Device> Device::systemDefault() {
    try {
        return create(defaultOptions());
    } catch (const GpuError& error) {
        std::fprintf(stderr, "No GPU device: %s\n", error.what());
        return nullptr;
    }
}

std::shared_ptr<Device> Device::create(const DeviceOptions& options) {
    // The constructor is private, which rules out std::make_shared. The shared_ptr exists before
    // open() runs, so a false return or an exception destroys the device and releases what was
    // opened so far.
    std::shared_ptr<Device> device(new Device(options));
    if (!device->open()) return nullptr;
    return device;
}

// Returns a copy taken under the lock. Without an override the environment is read anew on each
// call.
DeviceOptions Device::defaultOptions() {
    std::lock_guard guard(defaultOptionsMutex);
    return defaultOptionsOverride ? *defaultOptionsOverride : DeviceOptions::fromEnvironment();
}

// Passing std::nullopt drops the override and brings back the environment's options. Devices
// already made keep their own copy.
void Device::setDefaultOptions(std::optional<DeviceOptions> options) {
    std::lock_guard guard(defaultOptionsMutex);
    defaultOptionsOverride = std::move(options);
}

Device::Device(DeviceOptions options) : options_(std::move(options)) {}

Device::~Device() {
    // Every command buffer holds its device, so nothing is pending any more; the waiter only has
    // to stop its thread.
    waiter_.reset();
    // Handles are tested because open() may have stopped at any phase. Samplers belong to the
    // device and go before it; the messenger belongs to the instance and goes before that.
    if (context_.device != VK_NULL_HANDLE) {
        vkDeviceWaitIdle(context_.device);
        if (context_.sampler != VK_NULL_HANDLE) vkDestroySampler(context_.device, context_.sampler, nullptr);
        if (context_.linearSampler != VK_NULL_HANDLE)
            vkDestroySampler(context_.device, context_.linearSampler, nullptr);
        vkDestroyDevice(context_.device, nullptr);
    }
    if (context_.messenger != VK_NULL_HANDLE) {
        // Extension functions are looked up at run time through the instance, so this must happen
        // while the instance still exists.
        auto destroy = reinterpret_cast<PFN_vkDestroyDebugUtilsMessengerEXT>(
            vkGetInstanceProcAddr(context_.instance, "vkDestroyDebugUtilsMessengerEXT"));
        if (destroy != nullptr) destroy(context_.instance, context_.messenger, nullptr);
    }
    if (context_.instance != VK_NULL_HANDLE) vkDestroyInstance(context_.instance, nullptr);
}

// createLogicalDevice() must come before readLimits(), which uses the device handle and the limits
// stored there, and before createSamplers(). The waiter is made last, so its thread starts only
// once the device is complete.
bool Device::open() {
    if (!createInstance() || !choosePhysicalDevice()) return false;
    const bool importHost = createLogicalDevice();
    readLimits(importHost);
    createSamplers();
    waiter_ = std::make_unique<CompletionWaiter>();
    return true;
}

bool Device::createInstance() {
    std::uint32_t version = VK_API_VERSION_1_0;
    // Versions are packed with the major number in higher bits than the minor, so a plain integer
    // comparison orders them. An older loader counts as no device, not as an error.
    if (vkEnumerateInstanceVersion(&version) != VK_SUCCESS || version < VK_API_VERSION_1_2) return false;

    // instanceInfo only points at these vectors and at the messenger info, so they have to live,
    // unchanged, until vkCreateInstance returns.
    std::vector<const char*> layers;
    std::vector<const char*> instanceExtensions;
    VkDebugUtilsMessengerCreateInfoEXT messenger = messengerInfo();
    if (options_.validation) {
        if (!hasLayer(validationLayer)) {
            throw GpuError("The Vulkan validation layer VK_LAYER_KHRONOS_validation is not installed.");
        }
        layers.push_back(validationLayer);
        instanceExtensions.push_back(VK_EXT_DEBUG_UTILS_EXTENSION_NAME);
    }
    if (options_.presentation) {
        // Without window surfaces there is nothing to present to: no device for this use.
        for (const char* name : presentationInstanceExtensions) {
            if (!hasInstanceExtension(name)) return false;
            instanceExtensions.push_back(name);
        }
    }
    auto application = vulkanStruct<VkApplicationInfo>(VK_STRUCTURE_TYPE_APPLICATION_INFO);
    application.pApplicationName = "Morvane";
    application.apiVersion = VK_API_VERSION_1_2;
    auto instanceInfo = vulkanStruct<VkInstanceCreateInfo>(VK_STRUCTURE_TYPE_INSTANCE_CREATE_INFO);
    // Chaining the messenger info here also covers messages raised while the instance itself is
    // created and destroyed, when the separate messenger does not exist.
    instanceInfo.pNext = options_.validation ? &messenger : nullptr;
    instanceInfo.pApplicationInfo = &application;
    instanceInfo.enabledLayerCount = static_cast<std::uint32_t>(layers.size());
    instanceInfo.ppEnabledLayerNames = layers.data();
    instanceInfo.enabledExtensionCount = static_cast<std::uint32_t>(instanceExtensions.size());
    instanceInfo.ppEnabledExtensionNames = instanceExtensions.data();
    const VkResult created = vkCreateInstance(&instanceInfo, nullptr, &context_.instance);
    // A missing or unsuitable driver means that no device qualifies; other failures go to check().
    if (created == VK_ERROR_INCOMPATIBLE_DRIVER) return false;
    check(created, "vkCreateInstance");
    if (options_.validation) {
        // From here on context_.instance is set, so if one of these steps throws, the destructor
        // destroys the instance.
        auto create = reinterpret_cast<PFN_vkCreateDebugUtilsMessengerEXT>(
            vkGetInstanceProcAddr(context_.instance, "vkCreateDebugUtilsMessengerEXT"));
        if (create == nullptr) throw GpuError("The Vulkan validation layer offers no debug messenger.");
        check(create(context_.instance, &messenger, nullptr, &context_.messenger),
              "vkCreateDebugUtilsMessengerEXT");
    }
    return true;
}

// Drops candidates that lack a requirement, then keeps the one with the lowest rank. An empty list
// gives false.
bool Device::choosePhysicalDevice() {
    std::uint32_t count = 0;
    check(vkEnumeratePhysicalDevices(context_.instance, &count, nullptr), "vkEnumeratePhysicalDevices");
    std::vector<VkPhysicalDevice> candidates(count);
    check(vkEnumeratePhysicalDevices(context_.instance, &count, candidates.data()),
          "vkEnumeratePhysicalDevices");
    // Above every value rank() returns, so the first suitable candidate is always taken.
    int bestRank = 1000;
    for (VkPhysicalDevice candidate : candidates) {
        VkPhysicalDeviceProperties properties{};
        vkGetPhysicalDeviceProperties(candidate, &properties);
        VkPhysicalDeviceFeatures features{};
        vkGetPhysicalDeviceFeatures(candidate, &features);
        // Kernels write pictures through format-less storage images.
        if (properties.apiVersion < VK_API_VERSION_1_2 || !features.shaderStorageImageWriteWithoutFormat ||
            !queueFamily(candidate, options_.presentation)) {
            continue;
        }
        if (options_.presentation && !hasDeviceExtension(candidate, VK_KHR_SWAPCHAIN_EXTENSION_NAME))
            continue;
        // The strict comparison keeps the first of equals. For a processor device (4), a discrete
        // GPU (0) and a second discrete GPU (0), the first discrete one stays.
        if (rank(properties.deviceType) < bestRank) {
            bestRank = rank(properties.deviceType);
            context_.physicalDevice = candidate;
        }
    }
    return context_.physicalDevice != VK_NULL_HANDLE;
}

// Fills in the queue family, limits, memory types and name before creating the device. The result
// tells readLimits() whether the host memory extension was enabled.
bool Device::createLogicalDevice() {
    VkPhysicalDevice physical = context_.physicalDevice;
    VkPhysicalDeviceProperties properties{};
    vkGetPhysicalDeviceProperties(physical, &properties);
    VkPhysicalDeviceFeatures available{};
    vkGetPhysicalDeviceFeatures(physical, &available);
    // Dereferenced without a test because choosePhysicalDevice() accepted only devices with such a
    // family, asking with the same presentation flag.
    context_.queueFamily = *queueFamily(physical, options_.presentation);
    context_.limits = properties.limits;
    vkGetPhysicalDeviceMemoryProperties(physical, &context_.memory);
    name_ = properties.deviceName;
    // Judged by device type alone: integrated and processor devices count as sharing memory with
    // the host, the others do not.
    unifiedMemory_ = properties.deviceType == VK_PHYSICAL_DEVICE_TYPE_INTEGRATED_GPU ||
                     properties.deviceType == VK_PHYSICAL_DEVICE_TYPE_CPU;

    // Features not set here stay off. Asking for one the device lacks makes vkCreateDevice fail,
    // so the optional ones follow what the device reports; the format-less writes were already
    // required when choosing it.
    VkPhysicalDeviceFeatures enabled{};
    enabled.shaderStorageImageWriteWithoutFormat = VK_TRUE;
    // Out-of-range reads of a bound buffer then stay inside it, whatever a kernel is given.
    enabled.robustBufferAccess = available.robustBufferAccess;
    // The feature bit alone is not enough: BC1 and BC7 must also be usable for sampling and as
    // copy targets. BC1 and BC7 stand for the whole group in this test.
    const bool bcFormats =
        available.textureCompressionBC &&
        formatHas(physical, VK_FORMAT_BC1_RGBA_UNORM_BLOCK,
                  VK_FORMAT_FEATURE_SAMPLED_IMAGE_BIT | VK_FORMAT_FEATURE_TRANSFER_DST_BIT) &&
        formatHas(physical, VK_FORMAT_BC7_UNORM_BLOCK,
                  VK_FORMAT_FEATURE_SAMPLED_IMAGE_BIT | VK_FORMAT_FEATURE_TRANSFER_DST_BIT);
    // The option can only take support away. The Vulkan feature below follows the same flag, so
    // what the device reports and what it enabled agree.
    bcTextures_ = bcFormats && !options_.disableBCTextures;
    enabled.textureCompressionBC = bcTextures_ ? VK_TRUE : VK_FALSE;

    std::vector<const char*> extensions;
    // The option is tested first, so a device that could import memory behaves as if it lacked the
    // extension.
    const bool importHost = !options_.disableHostMemoryImport &&
                            hasDeviceExtension(physical, VK_EXT_EXTERNAL_MEMORY_HOST_EXTENSION_NAME);
    if (importHost) extensions.push_back(VK_EXT_EXTERNAL_MEMORY_HOST_EXTENSION_NAME);
    if (options_.presentation) extensions.push_back(VK_KHR_SWAPCHAIN_EXTENSION_NAME);
    context_.presentation = options_.presentation;

    const float priority = 1.0f;
    auto queueInfo = vulkanStruct<VkDeviceQueueCreateInfo>(VK_STRUCTURE_TYPE_DEVICE_QUEUE_CREATE_INFO);
    queueInfo.queueFamilyIndex = context_.queueFamily;
    queueInfo.queueCount = 1;
    queueInfo.pQueuePriorities = &priority;
    auto deviceInfo = vulkanStruct<VkDeviceCreateInfo>(VK_STRUCTURE_TYPE_DEVICE_CREATE_INFO);
    deviceInfo.queueCreateInfoCount = 1;
    deviceInfo.pQueueCreateInfos = &queueInfo;
    deviceInfo.enabledExtensionCount = static_cast<std::uint32_t>(extensions.size());
    deviceInfo.ppEnabledExtensionNames = extensions.data();
    deviceInfo.pEnabledFeatures = &enabled;
    check(vkCreateDevice(physical, &deviceInfo, nullptr, &context_.device), "vkCreateDevice");
    // Index 0 is the single queue requested above. It belongs to the device and is not destroyed
    // separately.
    vkGetDeviceQueue(context_.device, context_.queueFamily, 0, &context_.queue);
    return importHost;
}

// Runs after the logical device exists, since vkGetDeviceProcAddr needs it, and turns the raw
// Vulkan limits into the DeviceLimits that callers see.
void Device::readLimits(bool importHost) {
    VkPhysicalDevice physical = context_.physicalDevice;
    auto hostProperties = vulkanStruct<VkPhysicalDeviceExternalMemoryHostPropertiesEXT>(
        VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_EXTERNAL_MEMORY_HOST_PROPERTIES_EXT);
    auto maintenance = vulkanStruct<VkPhysicalDeviceMaintenance3Properties>(
        VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_MAINTENANCE_3_PROPERTIES);
    // One query fills the whole chain: properties2, then maintenance, then the host properties,
    // which join only when their extension was enabled.
    maintenance.pNext = importHost ? &hostProperties : nullptr;
    auto properties2 =
        vulkanStruct<VkPhysicalDeviceProperties2>(VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_PROPERTIES_2);
    properties2.pNext = &maintenance;
    vkGetPhysicalDeviceProperties2(physical, &properties2);
    context_.maxMemoryAllocationSize = maintenance.maxMemoryAllocationSize;
    if (importHost) {
        context_.getMemoryHostPointerProperties = reinterpret_cast<PFN_vkGetMemoryHostPointerPropertiesEXT>(
            vkGetDeviceProcAddr(context_.device, "vkGetMemoryHostPointerPropertiesEXT"));
        // The alignment is stored only when the entry point was found. Otherwise it keeps its
        // initial value, which is then copied to hostMemoryAlignment below.
        if (context_.getMemoryHostPointerProperties != nullptr) {
            context_.hostPointerAlignment = hostProperties.minImportedHostPointerAlignment;
        }
    }
    // Records whether BGRA images can be written as storage images; Vulkan does not guarantee this
    // for the format.
    context_.bgraStorageWrites =
        formatHas(physical, VK_FORMAT_B8G8R8A8_UNORM, VK_FORMAT_FEATURE_STORAGE_IMAGE_BIT);

    const VkPhysicalDeviceLimits& limits = context_.limits;
    // Groups are one-dimensional, so both the total and the width bound them. With 1024
    // invocations and a width of 512 the limit is 512; an option of 256 lowers it to 256, and one
    // of 2048 leaves 512.
    limits_.maxThreadsPerThreadgroup =
        std::min(limits.maxComputeWorkGroupInvocations, limits.maxComputeWorkGroupSize[0]);
    if (options_.maximumThreadsPerThreadgroup) {
        limits_.maxThreadsPerThreadgroup =
            std::min(limits_.maxThreadsPerThreadgroup, *options_.maximumThreadsPerThreadgroup);
    }
    // Only the first dimension counts, again because the groups are laid out along one axis.
    limits_.maxThreadgroupsPerGrid = limits.maxComputeWorkGroupCount[0];
    limits_.maxBufferLength = context_.maxMemoryAllocationSize;
    limits_.maxTextureDimension = limits.maxImageDimension2D;
    limits_.hostMemoryAlignment = context_.hostPointerAlignment;
}

// Makes two samplers from one info struct. The first reads single texels without blending, and
// coordinates beyond the edge take the edge texel.
void Device::createSamplers() {
    auto samplerInfo = vulkanStruct<VkSamplerCreateInfo>(VK_STRUCTURE_TYPE_SAMPLER_CREATE_INFO);
    samplerInfo.magFilter = VK_FILTER_NEAREST;
    samplerInfo.minFilter = VK_FILTER_NEAREST;
    samplerInfo.mipmapMode = VK_SAMPLER_MIPMAP_MODE_NEAREST;
    samplerInfo.addressModeU = VK_SAMPLER_ADDRESS_MODE_CLAMP_TO_EDGE;
    samplerInfo.addressModeV = VK_SAMPLER_ADDRESS_MODE_CLAMP_TO_EDGE;
    samplerInfo.addressModeW = VK_SAMPLER_ADDRESS_MODE_CLAMP_TO_EDGE;
    // Coordinates are then in texels, not 0 to 1. Vulkan allows this only with equal min and mag
    // filters, nearest mipmap mode and clamped edges, so changing those settings above can make
    // the sampler invalid.
    samplerInfo.unnormalizedCoordinates = VK_TRUE;
    check(vkCreateSampler(context_.device, &samplerInfo, nullptr, &context_.sampler), "vkCreateSampler");
    // The display samples the picture scaled to fit: linear filtering over normalized coordinates.
    samplerInfo.magFilter = VK_FILTER_LINEAR;
    samplerInfo.minFilter = VK_FILTER_LINEAR;
    // The struct still holds the first sampler's settings, so this must be switched back. The
    // clamping and mipmap mode carry over unchanged.
    samplerInfo.unnormalizedCoordinates = VK_FALSE;
    samplerInfo.maxLod = 0;
    check(vkCreateSampler(context_.device, &samplerInfo, nullptr, &context_.linearSampler),
          "vkCreateSampler");
}

std::optional<std::string> Device::submissionFault() const {
    if (!options_.submissionFault) return std::nullopt;
    // Each call runs a fresh copy of the callable. A counter held inside it by value would start
    // over every time, so state that must last between commits has to sit behind a pointer or
    // reference.
    auto fault = options_.submissionFault;
    return fault();
}

// shared_from_this() needs a shared_ptr owner, which create() provides. The queue receives such a
// pointer, as do the objects made by the functions below.
std::shared_ptr<CommandQueue> Device::makeCommandQueue() {
    return std::make_shared<CommandQueue>(shared_from_this());
}

std::shared_ptr<Buffer> Device::makeBuffer(std::size_t length, StorageMode mode) {
    return Buffer::make(shared_from_this(), length, mode);
}

// `owner` is moved on to the buffer code; the device itself keeps no reference to it or to the
// memory.
std::shared_ptr<Buffer> Device::makeBuffer(void* pointer, std::size_t length,
                                           std::shared_ptr<const void> owner) {
    return Buffer::makeOverHostMemory(shared_from_this(), pointer, length, std::move(owner));
}

std::shared_ptr<Texture> Device::makeTexture(const TextureDescriptor& descriptor) {
    return Texture::make(shared_from_this(), descriptor);
}

std::shared_ptr<Library> Device::makeLibrary(std::string_view source,
                                             const std::vector<std::string>& kernels) {
    return Library::compile(shared_from_this(), source, kernels);
}

// Only forwards; the refusal of a pipeline surfaces as an exception from ComputePipeline::make().
std::shared_ptr<ComputePipeline> Device::makeComputePipeline(const Function& function) {
    return ComputePipeline::make(shared_from_this(), function);
}

}  // namespace morvane::platform::gpu
