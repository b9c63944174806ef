/*
 * Collects messages in one process-wide list that a mutex guards, so threads can record and read
 * at once.
 */
#include "platform/gpu/validation_log.h"

#include <cstdio>
#include <utility>

namespace morvane::platform::gpu {

ValidationLog& ValidationLog::shared() {
    static ValidationLog log;
    return log;
}

void ValidationLog::record(std::string message) {
    // Printed first, because the push below moves the text away.
    std::fprintf(stderr, "GPU validation: %s\n", message.c_str());
    std::lock_guard guard(mutex_);
    messages_.push_back(std::move(message));
}

std::vector<std::string> ValidationLog::messages() const {
    std::lock_guard guard(mutex_);
    return messages_;
}

std::vector<std::string> ValidationLog::take() {
    std::lock_guard guard(mutex_);
    // Reading and emptying under one lock means no message recorded meanwhile is lost.
    return std::exchange(messages_, {});
}

void ValidationLog::clear() {
    std::lock_guard guard(mutex_);
    messages_.clear();
}

}  // namespace morvane::platform::gpu
