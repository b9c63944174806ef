#include "codec/frame_encoding_worker.h"

namespace morvane::codec {

std::shared_ptr<FrameEncodingWorker> FrameEncodingWorker::create(
    std::shared_ptr<platform::dispatch::Queue> owner) {
    return std::shared_ptr<FrameEncodingWorker>(new FrameEncodingWorker(std::move(owner)));
}

FrameEncodingWorker::FrameEncodingWorker(std::shared_ptr<platform::dispatch::Queue> owner)
    : owner_(std::move(owner)),
      worker_(platform::dispatch::SerialQueue::create(
          "morvane.encode", platform::dispatch::QualityOfService::userInteractive)) {}

}  // namespace morvane::codec
