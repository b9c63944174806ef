#pragma once

// An owner queue that the test thread runs, for fixtures whose objects live on a queue: work posted
// to it runs only while the test waits for it. Header only, like open_descriptors.h.

#include "platform/dispatch/main_queue.h"
#include "tests/support/open_descriptors.h"

#include <gtest/gtest.h>
#include <asio/steady_timer.hpp>

#include <chrono>
#include <functional>
#include <memory>

namespace morvane::testing {

class LoopQueueFixture {
  public:
    // Runs work on the queue and waits until it has run.
    void run(const std::function<void()>& work) {
        bool done = false;
        queue->async([&] {
            work();
            done = true;
        });
        ASSERT_TRUE(queue->runUntil([&] { return done; }, std::chrono::seconds(5)));
    }

    bool runUntil(const std::function<bool()>& predicate,
                  std::chrono::milliseconds timeout = std::chrono::milliseconds(5000)) {
        return queue->runUntil(predicate, timeout);
    }

    // Like runUntil for a condition that changes outside the loop (bytes arriving on a socket):
    // the loop runs in short slices and the condition is checked between them.
    bool pollUntil(const std::function<bool()>& predicate,
                   std::chrono::milliseconds timeout = std::chrono::milliseconds(5000)) {
        auto deadline = std::chrono::steady_clock::now() + timeout;
        do {
            if (queue->runUntil(predicate, std::chrono::milliseconds(1))) return true;
        } while (std::chrono::steady_clock::now() < deadline);
        return false;
    }

    // Counts the open descriptors once the loop's reactor has made its own, which it does on first
    // use and keeps.
    void countDescriptors() {
        { asio::steady_timer warm(queue->context()); }
        descriptorsBefore = openDescriptorCount();
    }

    // Other queues may let their last descriptor references go a moment later on their own threads.
    void expectDescriptorsClosed() {
        EXPECT_TRUE(waitForDescriptorCount(descriptorsBefore)) << "a descriptor was left open";
    }

    std::shared_ptr<platform::dispatch::LoopMainQueue> queue = platform::dispatch::LoopMainQueue::create();
    int descriptorsBefore = 0;
};

}  // namespace morvane::testing
