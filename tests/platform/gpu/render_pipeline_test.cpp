/*
 * Builds render pipelines from a small vertex and fragment pair and checks which combinations are
 * refused. Both tests open their own presenting device, because the fixture's default device stays
 * without presentation and serves as the refused case. Compilation comes first, then function
 * lookup, then the pipeline, and failures along that path are expected as GpuError.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/gpu/device.h"
#include "platform/gpu/function.h"
#include "platform/gpu/gpu_error.h"
#include "platform/gpu/library.h"
#include "platform/gpu/presentation_surface.h"
#include "platform/gpu/render_pipeline.h"
#include "tests/platform/gpu/gpu_test_fixture.h"

namespace morvane::platform::gpu {
namespace {

using testing::GpuTest;

// Both stages define main, so each sits under its own guard and is compiled as a separate entry.
constexpr std::string_view stages = R"glsl(#version 460
#ifdef MORVANE_KERNEL_corner
void main() { gl_Position = vec4(0.0, 0.0, 0.0, 1.0); }
#endif
#ifdef MORVANE_KERNEL_shade
layout(location = 0) out vec4 colour;
layout(set = 1, binding = 0) uniform sampler2D picture;
void main() { colour = texture(picture, vec2(0.5)); }
#endif
)glsl";

class RenderPipelineTest : public GpuTest {
  protected:
    // Validation stays on here too, so messages from this device also reach the log that the
    // fixture checks in TearDown.
    std::shared_ptr<Device> presenting() {
        DeviceOptions options = validatedOptions();
        options.presentation = true;
        return Device::create(options);
    }
};

TEST_F(RenderPipelineTest, VertexAndFragmentStagesMakeAPipelineOnAPresentingDevice) {
    auto display = presenting();
    ASSERT_TRUE(display);
    auto library = Library::compile(
        display, stages,
        std::vector<Library::Entry>{{"corner", ShaderStage::vertex}, {"shade", ShaderStage::fragment}});
    RenderPipelineDescriptor descriptor;
    descriptor.vertexFunction = library->makeFunction("corner");
    descriptor.fragmentFunction = library->makeFunction("shade");
    ASSERT_TRUE(descriptor.vertexFunction && descriptor.fragmentFunction);
    EXPECT_EQ(descriptor.vertexFunction->stage(), ShaderStage::vertex);
    auto pipeline = RenderPipeline::make(display, descriptor);
    ASSERT_TRUE(pipeline);
    // The fragment stage binds one sampler, at set 1 binding 0, so slot 0 is in use and slot 1 is
    // not.
    EXPECT_TRUE(pipeline->textureSlots()[0]);
    EXPECT_FALSE(pipeline->textureSlots()[1]);

    // Stages swapped, another colour format, a device that does not present: refused.
    RenderPipelineDescriptor swapped{descriptor.fragmentFunction, descriptor.vertexFunction};
    // Each refusal changes one thing in a setup that has just succeeded, so the throw can be put
    // down to that change.
    EXPECT_THROW(RenderPipeline::make(display, swapped), GpuError);
    RenderPipelineDescriptor bc = descriptor;
    bc.colorPixelFormat = PixelFormat::bc7RgbaUnorm;
    EXPECT_THROW(RenderPipeline::make(display, bc), GpuError);
    EXPECT_THROW(RenderPipeline::make(device, descriptor), GpuError);
    EXPECT_THROW(PresentationSurface::make(device, VK_NULL_HANDLE), GpuError);
    // The null surface is refused even on the device that does present.
    EXPECT_THROW(PresentationSurface::make(display, VK_NULL_HANDLE), GpuError);
}

TEST_F(RenderPipelineTest, AStageThatDoesNotCompileThrowsTheCompilersLog) {
    auto display = presenting();
    ASSERT_TRUE(display);
    try {
        Library::compile(display,
                         "#version 460\n#ifdef MORVANE_KERNEL_broken\nvoid main() { nothing; }\n#endif\n",
                         std::vector<Library::Entry>{{"broken", ShaderStage::fragment}});
        // Reached only if compilation did not throw; an exception of another type would pass the
        // handler below and fail the test as well.
        FAIL() << "compiled";
    } catch (const GpuError& error) {
        // The entry's name must appear in the message, so that a reader can tell which stage
        // failed.
        EXPECT_NE(std::string(error.what()).find("broken"), std::string::npos) << error.what();
    }
}

}  // namespace
}  // namespace morvane::platform::gpu
