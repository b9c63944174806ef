#pragma once

#include <array>
#include <cstdint>
#include <memory>

#include "codec/tile_storage.h"
#include "codec/upload_slots.h"

namespace morvane::codec {

// The sequence of one session's updates as every decoder checks it: the first accepted update has
// id 1 and each later one the next id; a partial update needs an earlier accepted one of the same
// size. It also owns the decoder's upload slots, one per id modulo `uploadSlotCount`. A decoder
// asks, refuses with its own texts, and calls `accept` only once the whole packet has been taken,
// so a refused packet leaves the sequence as it was.
class UpdateSequence {
  public:
    // Whether `id` is the one the next update must carry.
    bool isNext(std::uint64_t id) const;
    // Whether an earlier update was accepted and had this size.
    bool hasBaseline(std::int64_t width, std::int64_t height) const;
    // The upload slot of update `id`, made anew when it holds fewer than `bytes` (the allocation
    // texts of TileStorage).
    std::shared_ptr<TileStorage>& slot(std::uint64_t id, std::int64_t bytes);
    void accept(std::uint64_t id, std::int64_t width, std::int64_t height);

  private:
    std::array<std::shared_ptr<TileStorage>, uploadSlotCount> slots_;
    std::uint64_t lastID_ = 0;
    std::int64_t width_ = 0;
    std::int64_t height_ = 0;
};

}  // namespace morvane::codec
