#pragma once

// Cable connections and listeners on the loopback interface, owned by a loop the test thread runs.

#include "link/cable_connection.h"
#include "link/cable_listener.h"
#include "link/native/qk_socket.h"
#include "tests/support/loop_queue_fixture.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>

namespace morvane::link {

class CableLoopbackTest : public ::testing::TestWithParam<const char*>, public testing::LoopQueueFixture {
  protected:
    void SetUp() override {
        countDescriptors();
        link = WiredAddress("lo", GetParam());
    }

    void TearDown() override {
        if (peer >= 0) native::qk_socket_close(peer);
        peer = -1;
        if (listener) run([&] { listener->cancel(); });
        listener.reset();
        // Give the private queues a moment to let their last references go.
        queue->runFor(std::chrono::milliseconds(10));
        expectDescriptorsClosed();
    }

    // A raw client socket connected to the listener (made on first use) and the accepted connection.
    std::shared_ptr<CableConnection> acceptOne() {
        if (!listener) {
            listener = CableListener::create(link, 0);
            run([&] {
                listener->setNewConnectionHandler([this](std::shared_ptr<CableConnection> connection) {
                    accepted = std::move(connection);
                });
                listener->start(queue);
            });
        }
        accepted.reset();
        if (peer >= 0) native::qk_socket_close(peer);
        peer = native::qk_socket_bound("lo", link.address.c_str(), 0, 0);
        EXPECT_GE(peer, 0);
        EXPECT_EQ(native::qk_socket_connect(peer, link.address.c_str(), listener->localPort()), 0);
        EXPECT_TRUE(runUntil([&] { return accepted != nullptr; }));
        return std::move(accepted);
    }

    // An accepted connection, started and reported ready.
    std::shared_ptr<CableConnection> startedConnection() {
        auto connection = acceptOne();
        bool ready = false;
        run([&] {
            connection->setStateUpdateHandler([&](CableState state) { ready = state.isReady(); });
            connection->start(queue);
        });
        EXPECT_TRUE(runUntil([&] { return ready; }));
        run([&] { connection->setStateUpdateHandler(nullptr); });
        return connection;
    }

    // Writes bytes from the raw peer.
    void peerWrite(const std::string& bytes) {
        ASSERT_EQ(native::qk_socket_write(peer, bytes.data(), bytes.size()), 0);
    }

    WiredAddress link;
    std::shared_ptr<CableListener> listener;
    std::shared_ptr<CableConnection> accepted;
    std::int32_t peer = -1;
};

// The result of one receive.
struct Received {
    bool called = false;
    std::optional<CableData> data;
    bool endOfStream = false;
    std::optional<VarnoError> error;

    CableConnection::ReceiveCompletion completion() {
        return [this](std::optional<CableData> d, bool end, std::optional<VarnoError> e) {
            called = true;
            data = std::move(d);
            endOfStream = end;
            error = std::move(e);
        };
    }
    std::string text() const { return data ? std::string(data->begin(), data->end()) : std::string(); }
};

}  // namespace morvane::link
