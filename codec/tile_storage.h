#pragma once

#include <cstdint>
#include <memory>

namespace morvane::codec {

// One page-aligned, owned byte buffer of whole pages: the buffer that carries tile data from a
// decoder to the GPU, and every upload, baseline and compression buffer. Page alignment and a
// whole-page capacity let the GPU layer import the memory as a buffer without a copy. The memory
// is not cleared on purpose; it is shared by reference (std::shared_ptr) and freed with the last one.
class TileStorage {
  public:
    // Allocates `count` bytes (1 to 66,355,200) rounded up to the page size. Throws VarnoError
    // "Invalid tile allocation size." or "Could not allocate tile memory.".
    explicit TileStorage(std::int64_t count);
    static std::shared_ptr<TileStorage> create(std::int64_t count);
    ~TileStorage();

    TileStorage(const TileStorage&) = delete;
    TileStorage& operator=(const TileStorage&) = delete;

    std::uint8_t* pointer() const noexcept { return pointer_; }
    std::int64_t capacity() const noexcept { return capacity_; }

    static std::int64_t pageSize() noexcept;

    // Asks the kernel to back the buffer with large pages where it can, for memory that is read
    // through whole every frame (a picture compared with the next one): fewer address translations
    // per megabyte read. A hint only; nothing changes when the kernel declines it.
    void adviseLargePages() const noexcept;

  private:
    std::uint8_t* pointer_ = nullptr;
    std::int64_t capacity_ = 0;
};

}  // namespace morvane::codec
