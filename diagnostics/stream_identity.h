#pragma once

namespace morvane::diagnostics {

// The identity of the capture stream that a recorder serves: the address of the caller's stream
// object, compared and never dereferenced.
using StreamIdentity = const void*;

}  // namespace morvane::diagnostics
