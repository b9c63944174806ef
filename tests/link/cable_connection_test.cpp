// The cable connection on the loopback interface: reports, refusals, exact reads, sends, cancel.

#include "tests/link/cable_loopback.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <thread>

namespace morvane::link {
namespace {

using namespace std::chrono_literals;

// The error number goes in negated, as -errno, and comes out positive in brackets after the
// system's own text for it.
TEST(SocketErrorTest, JoinsMessageSystemTextAndNumber) {
    EXPECT_EQ(socketError(-ECONNREFUSED, "Connect to 169.254.10.2").message(),
              "Connect to 169.254.10.2: Connection refused (111).");
    EXPECT_EQ(socketError(-EAGAIN, "Receive on en5").message(),
              "Receive on en5: Resource temporarily unavailable (11).");
}

TEST_P(CableLoopbackTest, AcceptedConnectionReportsReadyOnTheNextTurn) {
    auto connection = acceptOne();
    // An accepted connection has no host or port to connect to; it knows only the remote address,
    // and gives that up once it is cancelled.
    EXPECT_FALSE(connection->host());
    EXPECT_EQ(connection->port(), 0);
    EXPECT_EQ(connection->remoteAddress(), std::string(GetParam()));
    int reports = 0;
    run([&] {
        connection->setStateUpdateHandler([&](CableState state) {
            EXPECT_TRUE(state.isReady());
            ++reports;
        });
        connection->start(queue);
        // The report must not come from inside start(): the caller would be re-entered before its
        // own turn is over.
        EXPECT_EQ(reports, 0);
        // A second start does nothing.
        connection->start(queue);
    });
    EXPECT_TRUE(runUntil([&] { return reports > 0; }));
    // Waiting for the first report alone would miss a duplicate; the extra 20 ms give one from the
    // second start time to show up.
    queue->runFor(20ms);
    EXPECT_EQ(reports, 1);
    run([&] { connection->cancel(); });
    EXPECT_FALSE(connection->remoteAddress());
}

TEST_P(CableLoopbackTest, ReceiveLengthsOutOfRangeAreRefusedAtOnce) {
    auto connection = startedConnection();
    struct Case {
        std::size_t length;
        bool exactly;
        bool refused;
    };
    // Each limit is tested on both sides: 1'048'576 bytes pass for a plain receive and 1'048'577
    // do not, and likewise 66'387'996 and 66'387'997 for an exact one. The accepted exact read
    // must stay last, because it shuts down the peer that the cases before it still write to.
    const Case cases[] = {{0, false, true}, {1'048'577, false, true}, {1'048'576, false, false},
                          {0, true, true},  {66'387'997, true, true}, {66'387'996, true, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.length) + (c.exactly ? " exactly" : ""));
        Received received;
        run([&] {
            if (c.exactly)
                connection->receiveExactly(c.length, received.completion());
            else
                connection->receive(c.length, received.completion());
            // A refusal calls the completion before the receive call returns, while an accepted
            // read cannot have completed yet, since the peer has written nothing.
            EXPECT_EQ(received.called, c.refused);
        });
        if (c.refused) {
            EXPECT_FALSE(received.data);
            EXPECT_FALSE(received.endOfStream);
            ASSERT_TRUE(received.error);
            EXPECT_EQ(received.error->message(), c.exactly ? "Invalid or concurrent exact socket read."
                                                           : "Invalid or concurrent socket read.");
            continue;
        }
        // Three bytes are enough for a plain receive of up to 1'048'576: it completes with what
        // has arrived and does not wait for its full length.
        peerWrite("abc");
        if (!c.exactly) {
            ASSERT_TRUE(runUntil([&] { return received.called; }));
            EXPECT_EQ(received.text(), "abc");
            EXPECT_FALSE(received.endOfStream);
            continue;
        }
        // The largest exact read is accepted; the stream ends after three bytes.
        native::qk_socket_shutdown(peer);
        ASSERT_TRUE(runUntil([&] { return received.called; }));
        EXPECT_EQ(received.text(), "abc");
        EXPECT_TRUE(received.endOfStream);
        EXPECT_FALSE(received.error);
    }
}

TEST_P(CableLoopbackTest, SecondExactReadIsRefusedWhileTheFirstContinues) {
    auto connection = startedConnection();
    Received first, second;
    run([&] {
        connection->receiveExactly(6, first.completion());
        connection->receiveExactly(6, second.completion());
        // The refusal arrives within the call and must leave the first read untouched, which goes
        // on to collect its six bytes below.
        EXPECT_TRUE(second.called);
    });
    ASSERT_TRUE(second.error);
    EXPECT_EQ(second.error->message(), "Invalid or concurrent exact socket read.");
    peerWrite("abc");
    // With three of the six bytes in, an exact read has to keep waiting; a plain receive would
    // complete here.
    queue->runFor(20ms);
    EXPECT_FALSE(first.called);
    peerWrite("def");
    ASSERT_TRUE(runUntil([&] { return first.called; }));
    EXPECT_EQ(first.text(), "abcdef");
    EXPECT_FALSE(first.endOfStream);
    EXPECT_FALSE(first.error);
    // One buffer of the exact length, never grown.
    EXPECT_EQ(first.data->capacity(), 6u);
}

TEST_P(CableLoopbackTest, StreamEndingEarlyGivesTheBytesBeforeTheEnd) {
    // The two rounds end the stream after none and after three of the ten bytes asked for.
    for (std::string sent : {"", "abc"}) {
        SCOPED_TRACE("k = " + std::to_string(sent.size()));
        auto connection = startedConnection();
        Received received;
        run([&] { connection->receiveExactly(10, received.completion()); });
        if (!sent.empty()) peerWrite(sent);
        native::qk_socket_shutdown(peer);
        ASSERT_TRUE(runUntil([&] { return received.called; }));
        // Even with no bytes at all the data is present but empty. An early end is thus told apart
        // from a failure, which gives an error and no data.
        ASSERT_TRUE(received.data);
        EXPECT_EQ(received.text(), sent);
        EXPECT_TRUE(received.endOfStream);
        EXPECT_FALSE(received.error);
        run([&] { connection->cancel(); });
        // The raw peer is closed by hand in each round, and set to -1 so that the number of a
        // closed descriptor is not kept and used again.
        native::qk_socket_close(peer);
        peer = -1;
    }
}

TEST_P(CableLoopbackTest, ResetByThePeerFailsReceiveAndSend) {
    auto connection = startedConnection();
    // Lingering for zero seconds makes close() send a reset instead of an orderly end of stream,
    // so the read fails with ECONNRESET rather than reporting the end.
    linger abort{1, 0};
    setsockopt(peer, SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
    native::qk_socket_close(peer);
    peer = -1;
    Received received;
    run([&] { connection->receiveExactly(4, received.completion()); });
    ASSERT_TRUE(runUntil([&] { return received.called; }));
    EXPECT_FALSE(received.data);
    ASSERT_TRUE(received.error);
    EXPECT_EQ(received.error->message(), "Receive on lo: Connection reset by peer (104).");
    std::optional<VarnoError> sendError;
    bool sent = false;
    run([&] {
        connection->send(CableData{1, 2, 3}, [&](std::optional<VarnoError> error) {
            sent = true;
            sendError = std::move(error);
        });
    });
    ASSERT_TRUE(runUntil([&] { return sent; }));
    ASSERT_TRUE(sendError);
    // Only the start of the message is compared, so the test does not depend on which system error
    // a write after the reset gives.
    EXPECT_EQ(sendError->message().rfind("Send on lo: ", 0), 0u) << sendError->message();
}

// Reads from the raw peer until `count` bytes are in or the stream ends.
std::string readFrom(std::int32_t fd, std::size_t count) {
    std::string received;
    std::vector<char> buffer(65536);
    while (received.size() < count) {
        // Asking for no more than is still missing leaves later bytes in the socket, so that a
        // second call can carry on exactly where this one stopped.
        ssize_t n =
            native::qk_socket_read(fd, buffer.data(), std::min(buffer.size(), count - received.size()));
        if (n <= 0) break;
        received.append(buffer.data(), static_cast<std::size_t>(n));
    }
    return received;
}

TEST_P(CableLoopbackTest, SendsKeepTheirOrderAndTheirBlocks) {
    auto connection = startedConnection();
    std::string expected;
    int completions = 0;
    std::vector<CableSendTiming> timings;
    run([&] {
        for (int i = 0; i < 50; ++i) {
            std::string prefix = "<" + std::to_string(i) + ">";
            // The bodies grow from 1000 bytes to 1000 + 49 * 997 = 49'853, and neighbours use
            // different letters. A block that is lost, swapped or cut short therefore changes the
            // stream that is compared at the end.
            CableData body(1000 + i * 997, static_cast<std::uint8_t>('a' + i % 26));
            expected += prefix + std::string(body.begin(), body.end());
            std::vector<CableData> chunks;
            chunks.emplace_back(prefix.begin(), prefix.end());
            chunks.emplace_back();  // an empty block writes nothing
            chunks.push_back(std::move(body));
            connection->send(
                std::move(chunks), [&](CableSendTiming timing) { timings.push_back(timing); },
                [&](std::optional<VarnoError> error) {
                    EXPECT_FALSE(error);
                    ++completions;
                });
        }
    });
    std::string received;
    // The peer is drained on a second thread because this one has to run the loop for the
    // completions. The sends come to more than a megabyte, and without a reader they could stall
    // on a full socket. The string is read here only after join().
    std::thread reader([&] {
        std::vector<char> buffer(65536);
        while (received.size() < expected.size()) {
            ssize_t count = native::qk_socket_read(peer, buffer.data(), buffer.size());
            if (count <= 0) break;
            received.append(buffer.data(), static_cast<std::size_t>(count));
        }
    });
    EXPECT_TRUE(runUntil([&] { return completions == 50; }));
    reader.join();
    EXPECT_EQ(received, expected);
    // Timing is reported once for a whole send, not once for each of its three blocks.
    EXPECT_EQ(timings.size(), 50u);
    run([&] { connection->cancel(); });
}

// A short send on an idle connection is on the wire when send returns. Once the socket's buffer is
// full, the rest of a send and every send after it wait on the write queue; the peer gets them all,
// in order, and they complete in order.
TEST_P(CableLoopbackTest, ShortSendsGoOutAtOnceAndQueueBehindAFullSocket) {
    auto connection = startedConnection();
    constexpr std::size_t block = CableConnection::directWriteLimit;
    // More than the socket buffers on both ends hold while the peer does not read.
    constexpr int sends = 400;
    std::vector<int> completions;
    std::string firstBytes;
    run([&] {
        connection->send(CableData{'<', '>'}, [&](std::optional<VarnoError> error) {
            EXPECT_FALSE(error);
            completions.push_back(-1);
        });
        char bytes[8];
        // The loop has not turned since send() returned, so the bytes show that the short send did
        // not wait for a later turn. MSG_DONTWAIT turns missing bytes into a failed check instead
        // of a hang.
        const ssize_t n = recv(peer, bytes, sizeof bytes, MSG_DONTWAIT);
        if (n > 0) firstBytes.assign(bytes, static_cast<std::size_t>(n));
        for (int i = 0; i < sends; ++i) {
            std::vector<CableData> chunks;
            // The two blocks of a send carry different bytes, both cut to eight bits: send 40 has
            // four bytes of 40 and then 280 - 256 = 24. A mix-up of blocks or of neighbouring
            // sends shows up in the comparison below.
            chunks.emplace_back(4, static_cast<std::uint8_t>(i));
            chunks.emplace_back(block - 4, static_cast<std::uint8_t>(i * 7));
            connection->send(std::move(chunks), nullptr, [&, i](std::optional<VarnoError> error) {
                EXPECT_FALSE(error);
                completions.push_back(i);
            });
        }
    });
    EXPECT_EQ(firstBytes, "<>");
    std::string received;
    // The reader starts only after all the sends have been made; an earlier one would empty the
    // socket and the queue behind it might never be used.
    std::thread reader([&] { received = readFrom(peer, sends * block); });
    EXPECT_TRUE(runUntil([&] { return completions.size() == sends + 1; }));
    reader.join();
    ASSERT_EQ(received.size(), sends * block);
    for (int i = 0; i < sends; ++i) {
        const std::size_t at = static_cast<std::size_t>(i) * block;
        ASSERT_EQ(received.substr(at, 4), std::string(4, static_cast<char>(i))) << i;
        ASSERT_EQ(received.substr(at + 4, block - 4), std::string(block - 4, static_cast<char>(i * 7))) << i;
    }
    // The -1 stands for the two-byte send made first, which must also complete first.
    std::vector<int> expected{-1};
    for (int i = 0; i < sends; ++i)
        expected.push_back(i);
    EXPECT_EQ(completions, expected);
    EXPECT_EQ(connection->unsentBytes(), 0u);
    run([&] { connection->cancel(); });
}

// The descriptor of this process's end of the connection whose other end is `peer`.
int acceptedDescriptor(int peer) {
    // The peer's own address is what the other end sees as its remote address, so the descriptor
    // sought is the one whose getpeername() matches it. Both structures start zeroed, which keeps
    // bytes that the system leaves unwritten from upsetting the comparison.
    sockaddr_storage own{};
    socklen_t ownLength = sizeof own;
    if (getsockname(peer, reinterpret_cast<sockaddr*>(&own), &ownLength) != 0) return -1;
    // Numbers that are not open, or are not connected sockets, make getpeername() fail and are
    // passed over.
    for (int fd = 0; fd < 4096; ++fd) {
        sockaddr_storage remote{};
        socklen_t length = sizeof remote;
        if (fd != peer && getpeername(fd, reinterpret_cast<sockaddr*>(&remote), &length) == 0 &&
            length == ownLength && std::memcmp(&remote, &own, length) == 0)
            return fd;
    }
    return -1;
}

// A stream of packets is read one packet ahead of its owner and no further: while the owner still
// handles the first packet, the second and third are read (the owner has yet to take them) and the
// fourth stays in the socket. The packets then arrive in order; a cancel in the first one's
// completion drops those read ahead unseen.
TEST_P(CableLoopbackTest, APacketStreamReadsOnePacketAheadOfItsOwner) {
    constexpr std::size_t body = 1000;
    constexpr std::size_t framed = 4 + body;
    for (const bool cancelInFirst : {false, true}) {
        SCOPED_TRACE(cancelInFirst ? "cancelled in the first completion" : "owner takes every packet");
        auto connection = startedConnection();
        const int own = acceptedDescriptor(peer);
        ASSERT_GE(own, 0);
        std::string stream;
        // Each packet is a four-byte big-endian length, 0x000003E8 = 1000, and then 1000 bytes
        // that all hold the packet's number, so its place in the stream can be read from its
        // contents.
        for (char i = 1; i <= 4; ++i)
            stream += std::string{0, 0, 0x03, static_cast<char>(0xE8)} + std::string(body, i);
        peerWrite(stream);
        // Counts the bytes that have reached the connection's socket and have not been read from
        // it. The -1 of a failed call matches none of the expected counts.
        auto unread = [own] {
            int bytes = -1;
            return ioctl(own, FIONREAD, &bytes) == 0 ? bytes : -1;
        };
        std::vector<std::string> packets;
        int unreadInFirst = -1, unreadLater = -1;
        run([&] {
            connection->receivePackets(
                1, 2 * body, "refused",
                [&](std::optional<CableData> data, bool end, std::optional<VarnoError> error) {
                    EXPECT_FALSE(error);
                    EXPECT_FALSE(end);
                    packets.emplace_back(data ? std::string(data->begin(), data->end()) : std::string());
                    if (packets.size() != 1) return;
                    // The owner is busy with the first packet: the read queue goes on alone.
                    for (int i = 0; i < 2000 && unread() != static_cast<int>(framed); ++i)
                        std::this_thread::sleep_for(1ms);
                    // Four packets make 4 * 1004 = 4016 bytes; with three of them read, the 1004
                    // bytes of the fourth are left.
                    unreadInFirst = unread();
                    // A second count after a pause tells a reader that has stopped from one that
                    // was merely caught between two packets.
                    std::this_thread::sleep_for(50ms);
                    unreadLater = unread();
                    if (cancelInFirst) connection->cancel();
                });
        });
        ASSERT_TRUE(runUntil([&] { return packets.size() == (cancelInFirst ? 1u : 4u); }));
        // Gives packets that were read ahead the time to arrive wrongly after the cancel, before
        // their number is checked again.
        queue->runFor(20ms);
        EXPECT_EQ(unreadInFirst, static_cast<int>(framed));
        EXPECT_EQ(unreadLater, static_cast<int>(framed));
        ASSERT_EQ(packets.size(), cancelInFirst ? 1u : 4u);
        for (std::size_t i = 0; i < packets.size(); ++i)
            EXPECT_EQ(packets[i], std::string(body, static_cast<char>(i + 1)));
        if (!cancelInFirst) {
            // Once the owner has taken the packets, the fourth has been read as well and the
            // socket is empty.
            EXPECT_EQ(unread(), 0);
            run([&] { connection->cancel(); });
        }
    }
}

// A streamed send writes what is released as it is released, all of it as one unit: the sends after
// it follow it, and its timing and completion come once, after its last byte.
TEST_P(CableLoopbackTest, AStreamedSendWritesItsBytesAsTheyAreReleased) {
    auto connection = startedConnection();
    std::vector<std::string> events;
    std::unique_ptr<CableConnection::StreamedSend> sending;
    run([&] {
        std::vector<CableData> chunks;
        // The blocks are given only their sizes here; their bytes are filled in through block()
        // after the send has begun.
        chunks.emplace_back(3);
        chunks.emplace_back(200'000);
        sending = connection->beginSend(
            std::move(chunks), [&](CableSendTiming) { events.push_back("timing"); },
            [&](std::optional<VarnoError> error) { events.push_back(error ? error->message() : "done"); });
        ASSERT_TRUE(sending);
        std::fill(sending->block(0).begin(), sending->block(0).end(), 'h');
        std::fill(sending->block(1).begin(), sending->block(1).begin() + 100'000, 'a');
        // The released length counts across the blocks: all 3 bytes of the first and 100'000 of
        // the second. These bytes have to be filled in before this call, since they may be written
        // from now on.
        sending->release(3 + 100'000);
    });
    // The first stretch is on the wire while the rest is still being made.
    EXPECT_EQ(readFrom(peer, 100'003), std::string(3, 'h') + std::string(100'000, 'a'));
    run([&] {
        // Only the unreleased half is touched, as the first half has already been handed over.
        // finish() then lets the rest go without being given a length.
        std::fill(sending->block(1).begin() + 100'000, sending->block(1).end(), 'b');
        sending->finish();
        connection->send(CableData{'z'}, [&](std::optional<VarnoError>) { events.push_back("after"); });
    });
    // These are the remaining 100'000 bytes and the one of the next send, which must not slip in
    // between the two stretches.
    EXPECT_EQ(readFrom(peer, 100'001), std::string(100'000, 'b') + "z");
    ASSERT_TRUE(runUntil([&] { return events.size() == 3; }));
    EXPECT_EQ(events, (std::vector<std::string>{"timing", "done", "after"}));
    EXPECT_EQ(connection->unsentBytes(), 0u);
    run([&] {
        sending.reset();
        connection->cancel();
    });
}

// Abandoned before anything was released, a streamed send leaves no trace; abandoned after, it ends
// the connection, since nothing may follow a unit cut short: nothing more is written, nothing
// completes.
TEST_P(CableLoopbackTest, AnAbandonedStreamedSendWritesNothingMore) {
    for (const bool released : {false, true}) {
        SCOPED_TRACE(released ? "released in part" : "nothing released");
        auto connection = startedConnection();
        int completions = 0;
        // Accepts any arguments, so one counter serves as timing and as completion callback. A
        // count of zero then means that neither was called.
        auto count = [&](auto&&...) { ++completions; };
        run([&] {
            std::vector<CableData> chunks;
            chunks.emplace_back(1000, 'p');
            auto sending = connection->beginSend(std::move(chunks), count, count);
            ASSERT_TRUE(sending);
            if (released) sending->release(10);
            sending.reset();
            // What was abandoned stops counting as unsent at once, so it takes no room from the
            // sends that follow.
            EXPECT_EQ(connection->unsentBytes(), 0u);
            connection->send(CableData{'n', 'e', 'x', 't'}, count);
        });
        if (released) {
            // At most the ten bytes released (the cancel may come before their write), then the end
            // of the stream.
            const std::string received = readFrom(peer, 2000);
            // The read asked for 2000 bytes while the two sends hold only 1004 together, so it can
            // end only with the stream, and anything written past the released part would be in
            // the result.
            EXPECT_LE(received.size(), 10u);
            EXPECT_EQ(received, std::string(received.size(), 'p'));
            queue->runFor(20ms);
            EXPECT_EQ(completions, 0);
        } else {
            // Had the abandoned send left anything behind, its bytes would come before these four.
            // The single completion belongs to this send too.
            EXPECT_EQ(readFrom(peer, 4), "next");
            EXPECT_TRUE(runUntil([&] { return completions == 1; }));
        }
        run([&] { connection->cancel(); });
    }
}

TEST_P(CableLoopbackTest, SendsPastTheUnsentLimitAreRefusedUntilThePeerReads) {
    auto connection = startedConnection();
    constexpr std::size_t block = 64 * 1024;
    // A send counts for more than its bytes: a fixed sum for bookkeeping is added, so the limit
    // has to be worked out with it.
    constexpr std::size_t counted = block + CableConnection::sendBookkeeping;
    int completed = 0;
    std::vector<std::string> refusals;
    auto completion = [&](std::optional<VarnoError> error) {
        if (error)
            refusals.push_back(error->message());
        else
            ++completed;
    };
    // Completions come back only when the loop runs, so within one turn nothing is written off.
    run([&] {
        // Ten sends fill the limit exactly and are all accepted, so reaching it is allowed; the
        // eleventh would pass it and is refused within its own call.
        connection->setUnsentLimit(10 * counted);
        for (int i = 0; i < 11; ++i)
            connection->send(CableData(block, 'x'), completion);
        EXPECT_EQ(connection->unsentBytes(), 10 * counted);
        EXPECT_EQ(refusals, std::vector<std::string>{"Peer stopped reading."});
    });
    std::size_t received = 0;
    std::thread reader([&] {
        std::vector<char> buffer(65536);
        // Eleven blocks are due although one is refused: the ten accepted now and the one sent
        // later. The thread ends only after that last block, which is why it is joined so late.
        while (received < 11 * block) {
            ssize_t count = native::qk_socket_read(peer, buffer.data(), buffer.size());
            if (count <= 0) break;
            received += static_cast<std::size_t>(count);
        }
    });
    ASSERT_TRUE(runUntil([&] { return completed == 10; }));
    EXPECT_EQ(connection->unsentBytes(), 0u);
    // What was written off makes room again.
    run([&] { connection->send(CableData(block, 'y'), completion); });
    ASSERT_TRUE(runUntil([&] { return completed == 11; }));
    reader.join();
    EXPECT_EQ(received, 11 * block);
    EXPECT_EQ(refusals.size(), 1u);
    run([&] { connection->cancel(); });
}

TEST_P(CableLoopbackTest, EmptySendCompletesWithoutWriting) {
    auto connection = startedConnection();
    std::optional<CableSendTiming> timing;
    bool completed = false;
    run([&] {
        connection->send(
            {}, [&](CableSendTiming t) { timing = t; },
            [&](std::optional<VarnoError> error) {
                EXPECT_FALSE(error);
                // The timing has to be there already when the completion runs, even if there was
                // nothing to write.
                EXPECT_TRUE(timing);
                completed = true;
            });
    });
    ASSERT_TRUE(runUntil([&] { return completed; }));
    EXPECT_GE(timing->writeMilliseconds, 0.0);
    EXPECT_LT(timing->writeMilliseconds, 50.0);
    run([&] { connection->cancel(); });
    std::uint8_t byte;
    // The stream ends without a single byte before it, which shows that the empty send put nothing
    // on the wire.
    EXPECT_EQ(native::qk_socket_read(peer, &byte, 1), 0);
}

TEST_P(CableLoopbackTest, OperationsBeforeStartOrAfterCancelNeverComplete) {
    auto idle = acceptOne();
    int calls = 0;
    // Stands in for each kind of callback in this test; a single call from either connection makes
    // the final count wrong.
    auto count = [&](auto&&...) { ++calls; };
    // Never started: any thread, nothing happens.
    idle->send(CableData{1}, count);
    idle->receive(10, count);
    idle->receiveExactly(10, count);
    idle->cancel();
    idle->cancel();
    run([&] {
        // Closed before start: a start does nothing.
        idle->setStateUpdateHandler(count);
        idle->start(queue);
    });
    auto connection = startedConnection();
    run([&] {
        connection->setStateUpdateHandler(count);
        connection->cancel();
        connection->cancel();
        connection->send(CableData{1}, count);
        connection->receive(10, count);
        // On a started connection a length of 0 is refused at once with an error. After a cancel
        // not even that refusal may be reported.
        connection->receiveExactly(0, count);
        connection->start(queue);
    });
    // Data that arrives after the cancel must not wake any of the reads asked for above.
    peerWrite("x");
    queue->runFor(50ms);
    EXPECT_EQ(calls, 0);
}

TEST_P(CableLoopbackTest, CancelWhileAnExactReadWaitsClosesTheDescriptorAfterIt) {
    auto connection = startedConnection();
    // Taken while both ends are open, so one descriptor fewer later on means that the connection's
    // own has been closed while the peer's remains.
    int descriptorsWithConnection = testing::openDescriptorCount();
    Received received;
    run([&] { connection->receiveExactly(100, received.completion()); });
    // Gives the exact read time to be waiting in the socket before the cancel comes; the cancel
    // then has to end a read in progress.
    queue->runFor(20ms);
    auto started = std::chrono::steady_clock::now();
    run([&] { connection->cancel(); });
    // The read returned at once and dropped the last reference to the socket.
    EXPECT_TRUE(testing::waitForDescriptorCount(descriptorsWithConnection - 1, 1000ms));
    EXPECT_LT(std::chrono::steady_clock::now() - started, 1s);
    queue->runFor(20ms);
    EXPECT_FALSE(received.called);
    std::uint8_t byte;
    EXPECT_EQ(native::qk_socket_read(peer, &byte, 1), 0);
}

TEST_P(CableLoopbackTest, ReleaseWithoutCancelShutsTheSocketDown) {
    auto connection = startedConnection();
    Received received;
    run([&] { connection->receiveExactly(100, received.completion()); });
    // Drops the test's reference while a read is pending. The peer must see the end of the stream,
    // so that read may not keep the connection open.
    run([&] { connection.reset(); });
    std::uint8_t byte;
    EXPECT_EQ(native::qk_socket_read(peer, &byte, 1), 0);
    queue->runFor(20ms);
    EXPECT_FALSE(received.called);
}

TEST_P(CableLoopbackTest, ClosingFromInsideItsOwnCompletionsIsSafe) {
    // Cancel and drop the last reference inside a receive completion.
    {
        auto connection = startedConnection();
        bool called = false;
        std::weak_ptr<CableConnection> weak = connection;
        run([&] {
            // The completion owns a copy of the pointer, and the outer one is reset below. Until
            // the read completes, the connection is kept by a callback that it holds itself, and
            // the callback breaks this ring.
            connection->receive(10, [&, holder = connection](auto, bool, auto) mutable {
                called = true;
                holder->cancel();
                holder.reset();
            });
            connection.reset();
        });
        peerWrite("x");
        ASSERT_TRUE(runUntil([&] { return called; }));
        // Expiry is waited for rather than checked at once, because the code that is running the
        // completion may still hold a reference of its own.
        EXPECT_TRUE(runUntil([&] { return weak.expired(); }));
        native::qk_socket_close(peer);
        peer = -1;
    }
    // Cancel inside onWrite: the completion is not called.
    {
        auto connection = startedConnection();
        bool wrote = false, completed = false;
        run([&] {
            connection->send(
                std::vector<CableData>{CableData{1}},
                [&](CableSendTiming) {
                    wrote = true;
                    // The timing callback runs before the completion of the same send, so a cancel
                    // in between has to hold back a completion that is already due.
                    connection->cancel();
                },
                [&](auto) { completed = true; });
        });
        ASSERT_TRUE(runUntil([&] { return wrote; }));
        queue->runFor(20ms);
        EXPECT_FALSE(completed);
        run([&] { connection.reset(); });
        native::qk_socket_close(peer);
        peer = -1;
    }
    // Cancel and release inside the state handler.
    {
        auto connection = acceptOne();
        bool reported = false;
        std::weak_ptr<CableConnection> weak = connection;
        run([&] {
            // The handler clears the very pointer that the test holds, so the connection may lose
            // its last outside reference while its handler is still running.
            connection->setStateUpdateHandler([&](CableState) {
                reported = true;
                connection->cancel();
                connection.reset();
            });
            connection->start(queue);
        });
        ASSERT_TRUE(runUntil([&] { return reported; }));
        EXPECT_TRUE(runUntil([&] { return weak.expired(); }));
    }
}

TEST_P(CableLoopbackTest, ConnectingSideConnectsAndReportsFailures) {
    // Port 0 lets the system pick a free one; localPort() then tells the connecting side which it
    // is.
    listener = CableListener::create(link, 0);
    std::shared_ptr<CableConnection> server;
    run([&] {
        listener->setNewConnectionHandler([&](std::shared_ptr<CableConnection> c) { server = std::move(c); });
        listener->start(queue);
    });
    auto connection = CableConnection::connecting(GetParam(), listener->localPort(), link);
    EXPECT_EQ(connection->host(), std::string(GetParam()));
    std::optional<CableState> state;
    run([&] {
        connection->setStateUpdateHandler([&](CableState s) { state = std::move(s); });
        connection->start(queue);
    });
    // Both are waited for, since the connecting side may report ready before the listener has
    // handed over its end, or after.
    ASSERT_TRUE(runUntil([&] { return state && server; }));
    EXPECT_TRUE(state->isReady());
    Received received;
    run([&] {
        // The listener hands over a connection that has not been started, and before its start a
        // read would never complete.
        server->start(queue);
        server->receiveExactly(5, received.completion());
        connection->send(CableData{'h', 'e', 'l', 'l', 'o'}, [](auto) {});
    });
    ASSERT_TRUE(runUntil([&] { return received.called; }));
    EXPECT_EQ(received.text(), "hello");
    run([&] {
        connection->cancel();
        server->cancel();
    });

    // Nobody listens on the port any more.
    std::uint16_t port = listener->localPort();
    // The port number was copied beforehand because the listener is destroyed here. With nobody
    // listening, the system refuses the connection.
    run([&] { listener->cancel(); });
    listener.reset();
    auto refused = CableConnection::connecting(GetParam(), port, link);
    // The same variable serves all three attempts; an old value left in it would end the next wait
    // before anything was reported.
    state.reset();
    run([&] {
        refused->setStateUpdateHandler([&](CableState s) { state = std::move(s); });
        refused->start(queue);
    });
    ASSERT_TRUE(runUntil([&] { return state.has_value(); }));
    ASSERT_FALSE(state->isReady());
    EXPECT_EQ(state->error->message(),
              "Connect to " + std::string(GetParam()) + ": Connection refused (111).");
    run([&] { refused->cancel(); });

    // An address the link does not have fails at the bind, before any connect.
    auto unbindable = CableConnection::connecting(GetParam(), port, WiredAddress("lo", "192.0.2.7"));
    state.reset();
    run([&] {
        unbindable->setStateUpdateHandler([&](CableState s) { state = std::move(s); });
        unbindable->start(queue);
    });
    ASSERT_TRUE(runUntil([&] { return state.has_value(); }));
    // A failed bind names the interface and the local address, whereas a failed connect names the
    // remote one.
    EXPECT_EQ(state->error->message(), "Bind lo \u2014 192.0.2.7: Cannot assign requested address (99).");
}

// Every test of the fixture runs once for each address family. The names come from the position in
// the list, since an address holds dots or colons that a test name may not contain; a change of
// order needs a change there too.
INSTANTIATE_TEST_SUITE_P(Loopback, CableLoopbackTest, ::testing::Values("127.0.0.1", "::1"),
                         [](const auto& info) { return std::string(info.index == 0 ? "IPv4" : "IPv6"); });

}  // namespace
}  // namespace morvane::link
