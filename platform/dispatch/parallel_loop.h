#pragma once

#include <cstddef>
#include <functional>

namespace morvane::platform::dispatch {

// Runs body(0) ... body(iterations - 1) on a shared pool of worker threads and the calling thread,
// and returns when every iteration has finished. The first exception thrown by an iteration is
// rethrown here after all iterations are done. Safe to call from inside an iteration.
void concurrentPerform(std::size_t iterations, const std::function<void(std::size_t)>& body);

// The number of processors the system has active (at least 1).
unsigned activeProcessorCount();

}  // namespace morvane::platform::dispatch
