#include "link/packet_allocator.h"

#include <sys/mman.h>

#include <array>
#include <cstdint>
#include <mutex>
#include <unordered_map>

namespace morvane::link {

namespace {

constexpr std::size_t hugePage = std::size_t{1} << 21;
// Below this a buffer usually comes from memory the allocator already holds.
constexpr std::size_t largeThreshold = std::size_t{4} << 20;

struct Region {
    void* start = nullptr;
    std::size_t bytes = 0;
};

std::size_t mappedSize(std::size_t bytes) {
    return (bytes + hugePage - 1) & ~(hugePage - 1);
}

class RegionCache {
  public:
    // A kept region serves a request it fits without wasting more than half of itself.
    void* take(std::size_t bytes) {
        std::lock_guard lock(mutex_);
        for (auto& region : kept_) {
            if (region.start != nullptr && region.bytes >= bytes && region.bytes / 2 <= bytes) {
                Region taken = region;
                region = {};
                live_[taken.start] = taken.bytes;
                return taken.start;
            }
        }
        return nullptr;
    }

    void add(Region region) {
        std::lock_guard lock(mutex_);
        live_[region.start] = region.bytes;
    }

    // Keeps a released region (which may be larger than the request it last served) and returns the
    // one pushed out, to be unmapped outside the lock. The region released last is kept as it is:
    // the next request of its size, which on a session's road comes within milliseconds, takes it
    // back. The one it pushes down is marked free to the kernel first, outside the lock and out of
    // reach of take() meanwhile, so that the mark never meets a region in use, and so that the
    // releasing thread (a decode that is about to be acknowledged) pays for it only when a region
    // really waits.
    Region keep(void* start) {
        Region released{start, 0};
        Region older;
        {
            std::lock_guard lock(mutex_);
            auto found = live_.find(start);
            if (found == live_.end()) return {};
            released.bytes = found->second;
            live_.erase(found);
            older = kept_[0];
            kept_[0] = released;
        }
        if (older.start == nullptr) return {};
        ::madvise(older.start, older.bytes, MADV_FREE);
        std::lock_guard lock(mutex_);
        Region evicted = kept_[1];
        kept_[1] = older;
        return evicted;
    }

    std::size_t liveCount() {
        std::lock_guard lock(mutex_);
        return live_.size();
    }

    std::array<Region, 2> clear() {
        std::lock_guard lock(mutex_);
        auto regions = kept_;
        kept_ = {};
        return regions;
    }

  private:
    std::mutex mutex_;
    std::array<Region, 2> kept_{};
    std::unordered_map<void*, std::size_t> live_;
};

RegionCache& cache() {
    // Never destroyed: buffers may be released by threads that outlive static destruction.
    static auto* instance = new RegionCache;
    return *instance;
}

void* mapRegion(std::size_t bytes) {
    // Map one huge page more than needed and trim, so the region starts on a huge-page boundary
    // and every page of it can be backed by huge pages.
    std::size_t span = bytes + hugePage;
    void* mapped = ::mmap(nullptr, span, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (mapped == MAP_FAILED) throw std::bad_alloc();
    auto begin = reinterpret_cast<std::uintptr_t>(mapped);
    std::uintptr_t aligned = (begin + hugePage - 1) & ~(std::uintptr_t{hugePage} - 1);
    if (aligned > begin) ::munmap(mapped, aligned - begin);
    std::uintptr_t end = begin + span;
    if (end > aligned + bytes) ::munmap(reinterpret_cast<void*>(aligned + bytes), end - (aligned + bytes));
    // A hint only: without it the buffer is the same, just slower to fill.
    ::madvise(reinterpret_cast<void*>(aligned), bytes, MADV_HUGEPAGE);
    return reinterpret_cast<void*>(aligned);
}

}  // namespace

void* allocatePacketStorage(std::size_t bytes) {
    if (bytes < largeThreshold) return ::operator new(bytes);
    std::size_t size = mappedSize(bytes);
    if (void* kept = cache().take(size)) return kept;
    void* mapped = mapRegion(size);
    try {
        cache().add({mapped, size});
    } catch (...) {
        ::munmap(mapped, size);
        throw;
    }
    return mapped;
}

void releasePacketStorage(void* storage, std::size_t bytes) noexcept {
    if (storage == nullptr) return;
    if (bytes < largeThreshold) {
        ::operator delete(storage);
        return;
    }
    Region evicted = cache().keep(storage);
    if (evicted.start != nullptr) ::munmap(evicted.start, evicted.bytes);
}

std::size_t largePacketsInUse() noexcept {
    return cache().liveCount();
}

void trimPacketStorage() noexcept {
    for (auto& region : cache().clear()) {
        if (region.start != nullptr) ::munmap(region.start, region.bytes);
    }
}

}  // namespace morvane::link
