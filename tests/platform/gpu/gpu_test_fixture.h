#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "platform/gpu/device.h"
#include "platform/gpu/validation_log.h"

namespace morvane::platform::gpu::testing {

// Every GPU test runs with the Vulkan validation layer on: the fixture makes the default device
// validated and fails the test on any message the layer produced, including those about objects
// left behind when the device goes.
class GpuTest : public ::testing::Test {
  protected:
    static DeviceOptions validatedOptions() {
        DeviceOptions options;
        options.validation = true;
        return options;
    }

    void SetUp() override {
        ValidationLog::shared().clear();
        Device::setDefaultOptions(validatedOptions());
        device = Device::systemDefault();
        ASSERT_TRUE(device) << "No Vulkan device; the GPU tests run on lavapipe (VK_ICD_FILENAMES).";
    }

    void TearDown() override {
        device.reset();
        Device::setDefaultOptions(std::nullopt);
        std::string text;
        for (const std::string& message : ValidationLog::shared().take())
            text += message + "\n";
        EXPECT_TRUE(text.empty()) << "Validation messages:\n" << text;
    }

    std::shared_ptr<Device> device;
};

}  // namespace morvane::platform::gpu::testing
