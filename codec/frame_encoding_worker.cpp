/*
 * Builds the worker with its serial queue and hands it out only as a shared_ptr, because submit
 * relies on weak_from_this.
 */
#include "codec/frame_encoding_worker.h"

namespace morvane::codec {

std::shared_ptr<FrameEncodingWorker> FrameEncodingWorker::create(
    std::shared_ptr<platform::dispatch::Queue> owner, std::string label) {
    // Plain new is used because make_shared cannot reach the private constructor.
    return std::shared_ptr<FrameEncodingWorker>(new FrameEncodingWorker(std::move(owner), std::move(label)));
}

FrameEncodingWorker::FrameEncodingWorker(std::shared_ptr<platform::dispatch::Queue> owner, std::string label)
    : owner_(std::move(owner)),
      worker_(platform::dispatch::SerialQueue::create(
          std::move(label), platform::dispatch::QualityOfService::userInteractive)) {}

}  // namespace morvane::codec
