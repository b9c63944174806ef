/*
 * Makes Vulkan buffers backed either by memory of their own or by host memory the caller hands in,
 * and frees them again. Both factories return null for a length of zero or above the device's
 * limit, and when allocate() runs out of memory. For host memory, import() is tried first; when it
 * declines, allocate() supplies separate memory. Such a mirrored buffer needs the two copy
 * methods: fillFromHost() before the GPU starts and writeBackToHost() after it has finished.
 */
#include "platform/gpu/buffer.h"

#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <utility>

#include "platform/gpu/device.h"
#include "platform/gpu/vulkan_check.h"
#include "platform/gpu/vulkan_struct.h"

namespace morvane::platform::gpu {

namespace {

constexpr VkBufferUsageFlags bufferUsage =
    VK_BUFFER_USAGE_STORAGE_BUFFER_BIT | VK_BUFFER_USAGE_TRANSFER_SRC_BIT | VK_BUFFER_USAGE_TRANSFER_DST_BIT;

// sysconf returns -1 on failure, hence the signed test before the cast.
std::uintptr_t pageSize() {
    const long page = sysconf(_SC_PAGESIZE);
    return page > 0 ? static_cast<std::uintptr_t>(page) : 4096;
}

}  // namespace

Buffer::Buffer(std::shared_ptr<Device> device, std::size_t length, StorageMode mode)
    : device_(std::move(device)), length_(length), mode_(mode) {}

// Also runs for a buffer whose allocate() stopped halfway, so each handle is tested. Imported
// memory was not mapped here and skips the unmap.
Buffer::~Buffer() {
    VkDevice device = device_->vulkan().device;
    if (buffer_ != VK_NULL_HANDLE) vkDestroyBuffer(device, buffer_, nullptr);
    if (memory_ != VK_NULL_HANDLE) {
        if (mapped_ != nullptr) vkUnmapMemory(device, memory_);
        vkFreeMemory(device, memory_, nullptr);
    }
    // The owner of imported memory goes only after the device let go of it.
    owner_.reset();
}

std::shared_ptr<Buffer> Buffer::make(std::shared_ptr<Device> device, std::size_t length, StorageMode mode) {
    // Checked before `device` is moved from on the next line; Vulkan does not accept a buffer of
    // size zero.
    if (length == 0 || length > device->limits().maxBufferLength) return nullptr;
    std::shared_ptr<Buffer> buffer(new Buffer(std::move(device), length, mode));
    if (!buffer->allocate()) return nullptr;
    return buffer;
}

std::shared_ptr<Buffer> Buffer::makeOverHostMemory(std::shared_ptr<Device> device, void* pointer,
                                                   std::size_t length, std::shared_ptr<const void> owner) {
    if (pointer == nullptr || length == 0 || length > device->limits().maxBufferLength) return nullptr;
    std::shared_ptr<Buffer> buffer(new Buffer(std::move(device), length, StorageMode::shared));
    // Stored before the import so that the host memory stays held on both paths: the copying path
    // still reads and writes it.
    buffer->owner_ = std::move(owner);
    if (buffer->import(pointer)) return buffer;
    // The copying path: memory of its own, filled from the host memory at every commit.
    if (!buffer->allocate()) return nullptr;
    // With host_ set and imported_ still false, mirrorsHostMemory() becomes true: contents() shows
    // the host memory while the GPU works on the memory behind mapped_.
    buffer->host_ = pointer;
    return buffer;
}

bool Buffer::allocate() {
    const VulkanContext& vulkan = device_->vulkan();
    auto info = vulkanStruct<VkBufferCreateInfo>(VK_STRUCTURE_TYPE_BUFFER_CREATE_INFO);
    info.size = length_;
    info.usage = bufferUsage;
    info.sharingMode = VK_SHARING_MODE_EXCLUSIVE;
    const VkResult created = vkCreateBuffer(vulkan.device, &info, nullptr, &buffer_);
    // Running out of memory ends as null from the factory, not as an exception. The handle already
    // sits in a member, so the destructor cleans up after a later failure here.
    if (isOutOfMemory(created)) return false;
    check(created, "vkCreateBuffer");

    VkMemoryRequirements requirements{};
    vkGetBufferMemoryRequirements(vulkan.device, buffer_, &requirements);
    const bool hostVisible = mode_ != StorageMode::gpuPrivate;
    memory_ = hostVisible ? vulkan.allocateMemory(requirements, VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT |
                                                                    VK_MEMORY_PROPERTY_HOST_COHERENT_BIT)
                          : vulkan.allocateMemory(requirements, 0, VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT);
    if (memory_ == VK_NULL_HANDLE) return false;
    check(vkBindBufferMemory(vulkan.device, buffer_, memory_, 0), "vkBindBufferMemory");
    if (hostVisible) {
        check(vkMapMemory(vulkan.device, memory_, 0, VK_WHOLE_SIZE, 0, &mapped_), "vkMapMemory");
        // Vulkan leaves new memory undefined, so mapped buffers start as zeros; private ones have
        // no mapping and are not cleared.
        std::memset(mapped_, 0, length_);
    }
    return true;
}

bool Buffer::import(void* pointer) {
    const VulkanContext& vulkan = device_->vulkan();
    const std::uintptr_t alignment = vulkan.hostPointerAlignment;
    const auto address = reinterpret_cast<std::uintptr_t>(pointer);
    // Rounding the length up to the alignment stays within the last page that holds the memory, so
    // only pages that are mapped anyway are handed to the device.
    if (alignment == 0 || alignment > pageSize() || pageSize() % alignment != 0 || address % alignment != 0) {
        return false;
    }
    // Both the address and the size of an import must be multiples of the alignment. With length
    // 5000 and alignment 4096, (5000 + 4095) / 4096 is 2, which gives 8192 bytes.
    const VkDeviceSize importLength = (length_ + alignment - 1) / alignment * alignment;

    auto external =
        vulkanStruct<VkExternalMemoryBufferCreateInfo>(VK_STRUCTURE_TYPE_EXTERNAL_MEMORY_BUFFER_CREATE_INFO);
    external.handleTypes = VK_EXTERNAL_MEMORY_HANDLE_TYPE_HOST_ALLOCATION_BIT_EXT;
    auto info = vulkanStruct<VkBufferCreateInfo>(VK_STRUCTURE_TYPE_BUFFER_CREATE_INFO);
    info.pNext = &external;
    info.size = length_;
    info.usage = bufferUsage;
    info.sharingMode = VK_SHARING_MODE_EXCLUSIVE;
    // Kept in locals until everything succeeded, so a failed import leaves the members null and
    // allocate() can start afresh.
    VkBuffer buffer = VK_NULL_HANDLE;
    if (vkCreateBuffer(vulkan.device, &info, nullptr, &buffer) != VK_SUCCESS) return false;

    VkMemoryRequirements requirements{};
    vkGetBufferMemoryRequirements(vulkan.device, buffer, &requirements);
    auto hostProperties =
        vulkanStruct<VkMemoryHostPointerPropertiesEXT>(VK_STRUCTURE_TYPE_MEMORY_HOST_POINTER_PROPERTIES_EXT);
    // Stays -1 when the buffer needs more than the rounded length or the pointer is refused. A
    // usable type must suit both pointer and buffer: masks 0b0110 and 0b0011 leave only type 1.
    int type = -1;
    if (requirements.size <= importLength &&
        vulkan.getMemoryHostPointerProperties(vulkan.device,
                                              VK_EXTERNAL_MEMORY_HANDLE_TYPE_HOST_ALLOCATION_BIT_EXT, pointer,
                                              &hostProperties) == VK_SUCCESS) {
        // Coherent memory makes the processor's writes visible to the device without flushes.
        type = vulkan.memoryType(hostProperties.memoryTypeBits & requirements.memoryTypeBits,
                                 VK_MEMORY_PROPERTY_HOST_COHERENT_BIT);
    }
    VkDeviceMemory memory = VK_NULL_HANDLE;
    if (type >= 0) {
        auto importInfo = vulkanStruct<VkImportMemoryHostPointerInfoEXT>(
            VK_STRUCTURE_TYPE_IMPORT_MEMORY_HOST_POINTER_INFO_EXT);
        importInfo.handleType = VK_EXTERNAL_MEMORY_HANDLE_TYPE_HOST_ALLOCATION_BIT_EXT;
        importInfo.pHostPointer = pointer;
        auto allocation = vulkanStruct<VkMemoryAllocateInfo>(VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO);
        allocation.pNext = &importInfo;
        allocation.allocationSize = importLength;
        allocation.memoryTypeIndex = static_cast<std::uint32_t>(type);
        if (vkAllocateMemory(vulkan.device, &allocation, nullptr, &memory) != VK_SUCCESS)
            memory = VK_NULL_HANDLE;
    }
    // One exit for no usable type, a refused allocation and a failed bind; it returns false
    // instead of throwing, since the caller can still copy.
    if (memory == VK_NULL_HANDLE || vkBindBufferMemory(vulkan.device, buffer, memory, 0) != VK_SUCCESS) {
        if (memory != VK_NULL_HANDLE) vkFreeMemory(vulkan.device, memory, nullptr);
        vkDestroyBuffer(vulkan.device, buffer, nullptr);
        return false;
    }
    buffer_ = buffer;
    memory_ = memory;
    host_ = pointer;
    imported_ = true;
    return true;
}

// Copies exactly length_ bytes, as the allocation behind mapped_ may be larger than the host
// memory.
void Buffer::fillFromHost() {
    if (mirrorsHostMemory()) std::memcpy(mapped_, host_, length_);
}

void Buffer::writeBackToHost() {
    if (mirrorsHostMemory()) std::memcpy(host_, mapped_, length_);
}

}  // namespace morvane::platform::gpu
