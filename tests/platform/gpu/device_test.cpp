#include <gtest/gtest.h>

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

}  // namespace
}  // namespace morvane::platform::gpu
