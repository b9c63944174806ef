/*
 * Checks what an opened device reports about itself, first on the fixture's validated default
 * device and then on a second one opened for presentation beside it.
 */
#include <gtest/gtest.h>

#include <vector>

#include "platform/gpu/device.h"
#include "tests/platform/gpu/gpu_test_fixture.h"

namespace morvane::platform::gpu {
namespace {

using testing::GpuTest;

TEST_F(GpuTest, DescribesTheDevice) {
    EXPECT_FALSE(device->name().empty());
    EXPECT_TRUE(device->supportsBCTextureCompression());
    EXPECT_GE(device->limits().maxThreadsPerThreadgroup, 512u);
}

TEST_F(GpuTest, OpensForPresentationWithOneQueueThatComputesAndDraws) {
    DeviceOptions options = validatedOptions();
    options.presentation = true;
    auto presenting = Device::create(options);
    ASSERT_TRUE(presenting);
    EXPECT_TRUE(presenting->vulkan().presentation);
    EXPECT_FALSE(device->vulkan().presentation);
    std::uint32_t count = 0;
    // The null array makes this call report only the count, which sizes the vector for the second
    // call.
    vkGetPhysicalDeviceQueueFamilyProperties(presenting->vulkan().physicalDevice, &count, nullptr);
    std::vector<VkQueueFamilyProperties> families(count);
    vkGetPhysicalDeviceQueueFamilyProperties(presenting->vulkan().physicalDevice, &count, families.data());
    const VkQueueFlags flags = families.at(presenting->vulkan().queueFamily).queueFlags;
    // Each bit has its own check because one test against both bits joined would pass with either
    // alone.
    EXPECT_TRUE(flags & VK_QUEUE_COMPUTE_BIT);
    EXPECT_TRUE(flags & VK_QUEUE_GRAPHICS_BIT);
}

}  // namespace
}  // namespace morvane::platform::gpu
