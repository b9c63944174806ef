#include "link/packet_buffer.h"

#include <sys/mman.h>

#include <cstdint>

namespace morvane::link {

namespace {

constexpr std::uintptr_t hugePage = std::uintptr_t{1} << 21;
// Below this a buffer usually comes from memory the allocator already holds.
constexpr std::size_t hugePageThreshold = std::size_t{4} << 20;

}  // namespace

CableData packetBuffer(std::size_t size) {
    CableData buffer;
    if (size < hugePageThreshold) {
        buffer.resize(size);
        return buffer;
    }
    // Reserve first, so the advice comes before any page is touched; only whole, aligned huge pages
    // inside the allocation can be backed by them. The advice is a hint: without it the buffer is the
    // same, only slower to fill.
    buffer.reserve(size);
    auto begin = reinterpret_cast<std::uintptr_t>(buffer.data());
    std::uintptr_t first = (begin + hugePage - 1) & ~(hugePage - 1);
    std::uintptr_t last = (begin + size) & ~(hugePage - 1);
    if (last > first) ::madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);
    buffer.resize(size);
    return buffer;
}

}  // namespace morvane::link
