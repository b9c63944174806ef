#pragma once

#include <cstddef>
#include <limits>
#include <new>
#include <type_traits>
#include <utility>

namespace morvane::link {

// Storage for session packets. Small requests come from the general allocator. Large ones (a
// desktop update is tens of megabytes) are mapped on huge-page boundaries, and the last two released
// are kept for reuse: a fresh buffer of that size costs more in page faults than sealing or reading
// its bytes does, while the session road needs only one or two such buffers at a time. The region
// released last is kept as it is, for the next request, which usually follows at once; once another
// is released after it, it is marked free to the kernel, which may reclaim it under memory pressure.
void* allocatePacketStorage(std::size_t bytes);
void releasePacketStorage(void* storage, std::size_t bytes) noexcept;
// The large buffers handed out and not yet released (tests show with it that nothing is left behind).
std::size_t largePacketsInUse() noexcept;
// Drops the kept regions (tests, and callers that know no large packet follows soon).
void trimPacketStorage() noexcept;

// An allocator over that storage whose elements are default-initialised: a packet buffer is always
// written in full before it is read, so zeroing tens of megabytes first is wasted work.
template <class T>
struct PacketAllocator {
    using value_type = T;

    PacketAllocator() noexcept = default;
    template <class U>
    PacketAllocator(const PacketAllocator<U>&) noexcept {}

    T* allocate(std::size_t count) {
        if (count > std::numeric_limits<std::size_t>::max() / sizeof(T)) throw std::bad_array_new_length();
        return static_cast<T*>(allocatePacketStorage(count * sizeof(T)));
    }
    void deallocate(T* pointer, std::size_t count) noexcept {
        releasePacketStorage(pointer, count * sizeof(T));
    }

    template <class U>
    void construct(U* pointer) noexcept(std::is_nothrow_default_constructible_v<U>) {
        ::new (static_cast<void*>(pointer)) U;
    }
    template <class U, class... Arguments>
    void construct(U* pointer, Arguments&&... arguments) {
        ::new (static_cast<void*>(pointer)) U(std::forward<Arguments>(arguments)...);
    }

    template <class U>
    friend bool operator==(const PacketAllocator&, const PacketAllocator<U>&) noexcept {
        return true;
    }
};

}  // namespace morvane::link
