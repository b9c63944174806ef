#pragma once

#include <cstddef>

namespace morvane::codec {

// Every decoder alternates between this many upload slots: update `id` writes into slot
// `id` mod `uploadSlotCount`, so the data of the updates before it, which the renderer may still be
// reading, is never overwritten. Whoever feeds a decoder keeps at most this many updates in
// drawing at once.
inline constexpr std::size_t uploadSlotCount = 2;

}  // namespace morvane::codec
