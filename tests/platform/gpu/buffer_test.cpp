/*
 * Tests how GPU buffers are made, what memory lies behind them and how copies between them are
 * checked. Buffers over host memory go through one shared round trip: the CPU writes words, a
 * compute kernel adds 1 to each, and the CPU reads the sums straight from the host memory. The
 * round trip runs with memory the device can import and with memory it has to copy, and the
 * results must be the same. It also checks that the buffers keep the owner of the memory alive
 * just as long as they need it.
 */
#include <gtest/gtest.h>

#include <sys/mman.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

#include "platform/gpu/blit_command_encoder.h"
#include "platform/gpu/compute_command_encoder.h"
#include "platform/gpu/gpu_error.h"
#include "tests/platform/gpu/gpu_test_fixture.h"
#include "tests/platform/gpu/gpu_test_helpers.h"

namespace morvane::platform::gpu {
namespace {

using namespace testing;

// Page-aligned memory of whole pages, as tile storage is.
struct HostMemory {
    explicit HostMemory(std::size_t length) : length(length) {
        // An anonymous mapping starts on a page boundary, which plain heap memory does not promise
        // and an import depends on.
        pointer = static_cast<std::uint32_t*>(
            mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
    }
    ~HostMemory() { munmap(pointer, length); }
    std::size_t length;
    std::uint32_t* pointer;
};

class BufferTest : public GpuTest {
  protected:
    // The kernel adds 1 to 256 words of `source` into `target` in place of any copy the caller
    // might make: what the GPU reads and writes must be the host memory itself.
    void addOne(const std::shared_ptr<Device>& on, const std::shared_ptr<Buffer>& source,
                const std::shared_ptr<Buffer>& target) {
        auto command = on->makeCommandQueue()->makeCommandBuffer();
        auto pass = command->makeComputeCommandEncoder();
        pass->setComputePipelineState(testPipeline(*on, "add_constant"));
        pass->setBuffer(source, 0, 0);
        pass->setBuffer(target, 0, 1);
        // 4 groups of 64 threads make 256 threads, one for each word of a 1024-byte buffer.
        pass->dispatchThreadgroups({4, 1, 1}, {64, 1, 1});
        pass->endEncoding();
        finish(*command);
    }

    void roundTripThroughHostMemory(const std::shared_ptr<Device>& on, std::size_t offset, bool imported) {
        // Two pages: the source lies in the first, and the target starts at word 1024, byte 4096,
        // the second. Declared before the buffers, the memory is unmapped after they are gone,
        // even when an ASSERT leaves early.
        HostMemory memory(2 * 4096);
        auto* words =
            reinterpret_cast<std::uint32_t*>(reinterpret_cast<std::uint8_t*>(memory.pointer) + offset);
        // The int only serves to be owned: the weak pointer tells when the last buffer has let go
        // of it.
        auto owner = std::make_shared<int>(0);
        std::weak_ptr<int> ownerGone = owner;
        auto source = on->makeBuffer(words, 1024, owner);
        auto target = on->makeBuffer(memory.pointer + 1024, 1024, owner);
        owner.reset();
        ASSERT_TRUE(source && target);
        // Only the source is asked, since offset moves only the source; the target stays on a page
        // boundary.
        EXPECT_EQ(source->importsHostMemory(), imported);
        EXPECT_EQ(source->contents(), words);
        // Written after the buffer was made: the GPU sees the memory as it is at commit.
        for (std::uint32_t i = 0; i < 256; ++i)
            words[i] = i * 3;
        addOne(on, source, target);
        for (std::uint32_t i = 0; i < 256; ++i)
            ASSERT_EQ(memory.pointer[1024 + i], i * 3 + 1);
        // New values for the same buffers: a copy taken once and kept would give the old sums.
        // Word 10 goes from 31 to 51.
        for (std::uint32_t i = 0; i < 256; ++i)
            words[i] = i * 5;
        addOne(on, source, target);
        for (std::uint32_t i = 0; i < 256; ++i)
            ASSERT_EQ(memory.pointer[1024 + i], i * 5 + 1);
        // Once our own reference is dropped, the buffers hold the owner. It must go with them, so
        // the finished command buffers may not keep it either.
        EXPECT_FALSE(ownerGone.expired());
        source.reset();
        target.reset();
        EXPECT_TRUE(ownerGone.expired());
    }
};

TEST_F(BufferTest, SharedBuffersStartZeroedAndPrivateOnesHaveNoContents) {
    auto shared = device->makeBuffer(4096);
    ASSERT_TRUE(shared);
    EXPECT_EQ(shared->length(), 4096u);
    const auto* bytes = static_cast<const std::uint8_t*>(shared->contents());
    EXPECT_TRUE(std::all_of(bytes, bytes + 4096, [](std::uint8_t b) { return b == 0; }));
    auto hidden = device->makeBuffer(4096, StorageMode::gpuPrivate);
    ASSERT_TRUE(hidden);
    EXPECT_EQ(hidden->contents(), nullptr);
    // Lengths of zero, lengths above the limit and null memory give an empty pointer, not an
    // exception.
    EXPECT_FALSE(device->makeBuffer(0));
    EXPECT_FALSE(device->makeBuffer(device->limits().maxBufferLength + 1));
    int value = 0;
    EXPECT_FALSE(device->makeBuffer(nullptr, 4096, nullptr));
    EXPECT_FALSE(device->makeBuffer(&value, 0, nullptr));
}

TEST_F(BufferTest, ImportsAlignedHostMemoryWithoutACopy) {
    // An alignment of 0 means the device imports nothing.
    ASSERT_GT(device->limits().hostMemoryAlignment, 0u) << "lavapipe imports host memory";
    roundTripThroughHostMemory(device, 0, true);
}

TEST_F(BufferTest, CopiesHostMemoryWhereTheDeviceCannotImportIt) {
    // An unaligned start, and a device that imports nothing.
    roundTripThroughHostMemory(device, 16, false);
    // The memory is aligned this time, so only the option can be what prevents the import.
    DeviceOptions options = validatedOptions();
    options.disableHostMemoryImport = true;
    auto copying = Device::create(options);
    ASSERT_TRUE(copying);
    EXPECT_EQ(copying->limits().hostMemoryAlignment, 0u);
    roundTripThroughHostMemory(copying, 0, false);
}

TEST_F(BufferTest, BlitCopiesStayInsideTheirBuffers) {
    auto a = device->makeBuffer(256);
    auto b = device->makeBuffer(128);
    std::memset(a->contents(), 7, 256);
    auto command = device->makeCommandQueue()->makeCommandBuffer();
    auto blit = command->makeBlitCommandEncoder();
    // 129 bytes do not fit in the 128 of b; 200 + 100 = 300 runs past the 256 of a; and bytes 0 to
    // 127 overlap bytes 64 to 191.
    EXPECT_THROW(blit->copy(a, 0, b, 0, 129), GpuError);
    EXPECT_THROW(blit->copy(a, 200, b, 0, 100), GpuError);
    EXPECT_THROW(blit->copy(a, 0, a, 64, 128), GpuError);  // overlapping itself
    // 128 + 128 = 256 ends exactly at the end of a and is allowed. The encoder must still work
    // after the three refusals.
    blit->copy(a, 128, b, 0, 128);
    blit->endEncoding();
    finish(*command);
    const auto* bytes = static_cast<const std::uint8_t*>(b->contents());
    EXPECT_TRUE(std::all_of(bytes, bytes + 128, [](std::uint8_t v) { return v == 7; }));
}

}  // namespace
}  // namespace morvane::platform::gpu
