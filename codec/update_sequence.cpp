/*
 * Checks incoming updates against the last accepted id and picture size, and reuses upload buffers
 * by id.
 */
#include "codec/update_sequence.h"

#include <limits>

namespace morvane::codec {

bool UpdateSequence::isNext(std::uint64_t id) const {
    // Without the first test, id 0 would follow the maximum, because the unsigned sum wraps.
    return lastID_ != std::numeric_limits<std::uint64_t>::max() && id == lastID_ + 1;
}

bool UpdateSequence::hasBaseline(std::int64_t width, std::int64_t height) const {
    return lastID_ != 0 && width == width_ && height == height_;
}

std::shared_ptr<TileStorage>& UpdateSequence::slot(std::uint64_t id, std::int64_t bytes) {
    std::shared_ptr<TileStorage>& slot = slots_[id % uploadSlotCount];
    // Replacing a buffer that is too small drops this reference only; other holders keep the old
    // memory.
    if (!slot || slot->capacity() < bytes) slot = TileStorage::create(bytes);
    return slot;
}

void UpdateSequence::accept(std::uint64_t id, std::int64_t width, std::int64_t height) {
    lastID_ = id;
    width_ = width;
    height_ = height;
}

}  // namespace morvane::codec
