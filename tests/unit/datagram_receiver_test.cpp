// Receiving the datagrams a socket holds in batches: nothing lost, reordered
// or merged; a datagram longer than its slot is told apart; and a socket
// that never empties does not keep the rest of the executor waiting.

#include "net/datagram_receiver.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/udp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <gtest/gtest.h>

#include <cstddef>
#include <string>
#include <vector>

namespace {

namespace asio = boost::asio;
using udp = asio::ip::udp;
using boost::system::error_code;
using lumenrift::net::DatagramReceiver;

constexpr std::size_t area_size = 65'536;
constexpr std::size_t slot_size = area_size / DatagramReceiver::batch_max;

struct Taken {
    std::string bytes;
    bool too_long = false;  // cut short, or longer than a slot
};

// A receiving socket on `io` and a sender, both on loopback.
struct Sockets {
    asio::io_context io;
    udp::socket ours{io, udp::endpoint(asio::ip::address_v4::loopback(), 0)};
    udp::socket sender{io, udp::endpoint(asio::ip::address_v4::loopback(), 0)};
    std::vector<char> area = std::vector<char>(area_size);

    Sockets() {
        ours.non_blocking(true);
        // Room for every datagram a test sends before anything is read.
        ours.set_option(asio::socket_base::receive_buffer_size(4 << 20));
    }

    void send(const std::string& bytes) { sender.send_to(asio::buffer(bytes), ours.local_endpoint()); }
};

std::string numbered(std::size_t i, std::size_t size) {
    std::string bytes(size, static_cast<char>('a' + i % 26));
    const auto label = std::to_string(i) + ":";
    bytes.replace(0, std::min(label.size(), size), label.substr(0, size));
    return bytes;
}

struct Received {
    std::vector<Taken> taken;
    std::vector<std::size_t> batches;  // the size of each batch
    error_code failure;
};

// Sends every datagram of `sent` before anything is read, then receives
// until as many came.
Received send_then_receive(Sockets& s, const std::vector<std::string>& sent) {
    for (const auto& bytes : sent) s.send(bytes);
    Received received;
    auto& [taken, batches, failure] = received;
    asio::co_spawn(
        s.io,
        [&]() -> asio::awaitable<void> {
            DatagramReceiver receiver(s.ours, s.area);
            while (taken.size() < sent.size()) {
                error_code ec;
                const auto batch = co_await receiver.receive(ec);
                if (ec) {
                    failure = ec;
                    co_return;
                }
                batches.push_back(batch.size());
                for (const auto& datagram : batch) {
                    const auto bytes = receiver.bytes(datagram);
                    taken.push_back({std::string(bytes.data(), bytes.size()), datagram.cut || datagram.size > slot_size});
                }
            }
        },
        asio::detached);
    s.io.run_for(std::chrono::seconds(5));
    return received;
}

TEST(DatagramReceiver, ABurstArrivesWholeAndInOrder) {
    Sockets s;
    // More than one batch holds, of every size that matters for a slot.
    std::vector<std::string> sent;
    for (std::size_t i = 0; i < 2 * DatagramReceiver::batch_max + 5; ++i) {
        const std::size_t sizes[] = {1, 1200, slot_size, 17, 1500};
        sent.push_back(numbered(i, sizes[i % std::size(sizes)]));
    }

    const auto [taken, batches, failure] = send_then_receive(s, sent);
    ASSERT_FALSE(failure) << failure.message();
    ASSERT_EQ(taken.size(), sent.size());
    for (std::size_t i = 0; i < sent.size(); ++i) {
        EXPECT_EQ(taken[i].bytes, sent[i]) << "datagram " << i;
        EXPECT_FALSE(taken[i].too_long) << "datagram " << i;
    }
    for (const auto size : batches) EXPECT_LE(size, DatagramReceiver::batch_max);
#if defined(__linux__)
    // Everything was waiting: the first call takes a full batch.
    EXPECT_EQ(batches.front(), DatagramReceiver::batch_max);
#endif
}

TEST(DatagramReceiver, ADatagramLongerThanASlotIsToldApartAndItsNeighboursKept) {
    Sockets s;
    const std::vector<std::string> sent = {numbered(0, 10), numbered(1, slot_size + 1), numbered(2, 30000),
                                           numbered(3, slot_size)};

    const auto [taken, batches, failure] = send_then_receive(s, sent);
    ASSERT_FALSE(failure) << failure.message();
    ASSERT_EQ(taken.size(), sent.size());
    EXPECT_EQ(taken[0].bytes, sent[0]);
    EXPECT_FALSE(taken[0].too_long);
    EXPECT_TRUE(taken[1].too_long);
    EXPECT_TRUE(taken[2].too_long);
    EXPECT_EQ(taken[3].bytes, sent[3]);
    EXPECT_FALSE(taken[3].too_long);
}

TEST(DatagramReceiver, OtherWorkRunsBetweenBatches) {
    Sockets s;
    const std::size_t total = 4 * DatagramReceiver::batch_max;
    for (std::size_t i = 0; i < total; ++i) s.send(numbered(i, 100));

    std::size_t taken = 0;
    std::size_t taken_when_other_ran = 0;
    bool other_ran = false;
    asio::co_spawn(
        s.io,
        [&]() -> asio::awaitable<void> {
            DatagramReceiver receiver(s.ours, s.area);
            while (taken < total) {
                error_code ec;
                const auto batch = co_await receiver.receive(ec);
                if (ec) co_return;
                if (taken == 0) {
                    asio::post(s.io, [&] {
                        other_ran = true;
                        taken_when_other_ran = taken;
                    });
                }
                taken += batch.size();
            }
        },
        asio::detached);
    s.io.run_for(std::chrono::seconds(5));
    EXPECT_EQ(taken, total);
    ASSERT_TRUE(other_ran);
    EXPECT_LT(taken_when_other_ran, total) << "the receiver emptied the socket before anything else could run";
}

}  // namespace
