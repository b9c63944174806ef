// libFuzzer target: one session's desktop decoder fed with a run of payloads cut from the input
// (each a 32-bit big-endian length, then that many bytes), so the sequence and baseline state
// between updates is reached as well, at every size up to the largest protocol message. A refusal
// must be a VarnoError; anything else is a fault. desktop_decoder_corpus writes seeds in this form.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "codec/desktop_decoder.h"
#include "link/big_endian.h"
#include "link/protocol_limits.h"
#include "link/varno_error.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    morvane::codec::DesktopDecoder decoder;
    std::size_t at = 0;
    while (at + 4 <= size) {
        const std::size_t length =
            std::min<std::size_t>({morvane::link::readBigEndian32(data + at), size - at - 4,
                                   morvane::link::ProtocolLimits::maximumMessage});
        at += 4;
        try {
            auto update = decoder.decode(std::span<const std::uint8_t>(data + at, length));
            if (!update.storage || update.indices.empty()) std::abort();
        } catch (const morvane::link::VarnoError&) {
        }
        at += length;
    }
    return 0;
}
