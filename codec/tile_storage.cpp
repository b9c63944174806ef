/*
 * Maps anonymous memory in whole pages; the constructor either sets pointer and capacity together
 * or throws, and the destructor unmaps exactly that range.
 */
#include "codec/tile_storage.h"

#include <sys/mman.h>
#include <unistd.h>

#include "link/protocol_limits.h"
#include "link/varno_error.h"

namespace morvane::codec {

std::int64_t TileStorage::pageSize() noexcept {
    // Asked of the system once, on the first call; 4096 stands in when sysconf reports an error.
    static const std::int64_t size = [] {
        long value = sysconf(_SC_PAGESIZE);
        return value > 0 ? static_cast<std::int64_t>(value) : std::int64_t{4096};
    }();
    return size;
}

TileStorage::TileStorage(std::int64_t count) {
    if (count < 1 || count > static_cast<std::int64_t>(link::ProtocolLimits::maximumTileData)) {
        throw link::VarnoError("Invalid tile allocation size.");
    }
    const std::int64_t page = pageSize();
    // Rounds up: with 4096-byte pages, 32,769 bytes become 9 pages, or 36,864 bytes. The range
    // check above keeps the sum from overflowing.
    const std::int64_t capacity = (count + page - 1) / page * page;
    // mmap hands out whole, page-aligned pages, which is what the GPU layer's host-memory import needs.
    void* memory = mmap(nullptr, static_cast<std::size_t>(capacity), PROT_READ | PROT_WRITE,
                        MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (memory == MAP_FAILED || memory == nullptr) throw link::VarnoError("Could not allocate tile memory.");
    pointer_ = static_cast<std::uint8_t*>(memory);
    capacity_ = capacity;
}

std::shared_ptr<TileStorage> TileStorage::create(std::int64_t count) {
    return std::make_shared<TileStorage>(count);
}

void TileStorage::adviseLargePages() const noexcept {
    // The result is dropped, so after a refusal the buffer works on with ordinary pages.
    madvise(pointer_, static_cast<std::size_t>(capacity_), MADV_HUGEPAGE);
}

TileStorage::~TileStorage() {
    if (pointer_ != nullptr) munmap(pointer_, static_cast<std::size_t>(capacity_));
}

}  // namespace morvane::codec
