/*
 * Turns asynchronous socket operations into blocking calls with a time limit for tests. A reading
 * or accepting call starts one operation, then runs the io_context from the calling thread until a
 * handler has changed the state it waits for or time is up; no handler runs between calls. An
 * operation that outlives its call stays pending, and a flag makes the next call resume it instead
 * of starting a second one. The TCP server gives each accepted socket a context of its own and
 * hands both to a LocalConnection, so connections can be read independently. Only blasting uses a
 * background thread.
 */
#include "local_game_servers.hpp"

#include "devstack/relay_fixture.hpp"
#include "support/run_until.hpp"

#include <boost/asio/buffer.hpp>
#include <boost/asio/write.hpp>

#include <gtest/gtest.h>

#include <thread>

namespace lumenrift::engine_test {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;
using udp = asio::ip::udp;
using boost::system::error_code;
using namespace std::chrono_literals;

// --- LocalConnection ---------------------------------------------------------------

LocalConnection::LocalConnection(std::shared_ptr<asio::io_context> context, tcp::socket socket)
    : context_(std::move(context)), socket_(std::move(socket)) {}

LocalConnection::~LocalConnection() {
    stop_blasting();
    close();
}

template <class Enough>
void LocalConnection::receive_until(Enough enough, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!enough() && !ended_) {
        // A read left over from a timed-out call still owns chunk_, so it is awaited here rather
        // than joined by another into the same buffer.
        if (!reading_) {
            reading_ = true;
            socket_.async_read_some(asio::buffer(chunk_), [this](error_code ec, std::size_t n) {
                reading_ = false;
                // Kept before the error is looked at, so that bytes and the end of the stream are
                // both recorded.
                received_.append(chunk_.data(), n);
                if (ec) ended_ = ec;
            });
        }
        // Rounds down to whole milliseconds: with 0.6 ms left this is 0 and the wait is over.
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left <= 0ms || !testing::run_until(*context_, [this] { return !reading_; }, left)) return;
    }
}

Result<std::string> LocalConnection::read_exactly(std::size_t size, std::chrono::milliseconds timeout) {
    receive_until([&] { return received_.size() >= size; }, timeout);
    // Enough bytes count as success even if the stream has since ended. On failure what arrived
    // stays in received_ for a later call. With 10 bytes buffered and a size of 6, the last 4
    // remain for the next read.
    if (received_.size() < size) {
        return fail(ended_ ? "read: the stream ended after " + std::to_string(received_.size()) + " bytes"
                           : "read: timed out after " + std::to_string(received_.size()) + " bytes");
    }
    std::string bytes = received_.substr(0, size);
    received_.erase(0, size);
    return bytes;
}

Result<std::string> LocalConnection::read_to_end(std::chrono::milliseconds timeout) {
    // Never satisfied, so only the end of the stream or the deadline stops the loop.
    receive_until([] { return false; }, timeout);
    if (!ended_) return fail("read: timed out before the end of the stream");
    // Only an orderly end passes; a reset, for example, is reported as a failure.
    if (*ended_ != asio::error::eof) return fail("read: " + ended_->message());
    return std::exchange(received_, {});
}

Status LocalConnection::write(std::string_view bytes) {
    error_code ec;
    // Returns once all bytes are handed to the system or an error occurs; there is no time limit,
    // so a peer that does not read can hold it up.
    asio::write(socket_, asio::buffer(bytes.data(), bytes.size()), ec);
    if (ec) return fail("write: " + ec.message());
    return {};
}

void LocalConnection::shutdown_send() {
    error_code ignored;
    socket_.shutdown(tcp::socket::shutdown_send, ignored);
}

void LocalConnection::close() {
    // The thread must be joined first, since it uses the socket without a lock.
    stop_blasting();
    error_code ignored;
    socket_.close(ignored);
}

// The blasting thread has the socket to itself until it is stopped. It never
// blocks in a send, so that it sees the request to stop.
void LocalConnection::start_blasting() {
    error_code ec;
    socket_.non_blocking(true, ec);
    if (ec) ADD_FAILURE() << "non_blocking: " << ec.message();
    blaster_ = std::thread([this] {
        const auto chunk = devstack::pattern(64 * 1024, 9);
        while (!stop_blasting_) {
            error_code sent_ec;
            // May take only part of the chunk. The next round starts again at the chunk's
            // beginning, so blasted_ counts bytes, not whole patterns.
            const auto n = socket_.write_some(asio::buffer(chunk), sent_ec);
            if (sent_ec == asio::error::would_block || sent_ec == asio::error::try_again) {
                std::this_thread::sleep_for(1ms);  // full: the agent has not taken the last bytes yet
                continue;
            }
            if (sent_ec) return;
            blasted_ += n;
        }
    });
}

void LocalConnection::stop_blasting() {
    // Makes repeated calls harmless, as when close() is followed by the destructor. A thread that
    // ended on an error is still joinable and is joined here.
    if (!blaster_.joinable()) return;
    stop_blasting_ = true;
    blaster_.join();
}

// --- LocalTcpServer ----------------------------------------------------------------

LocalTcpServer::LocalTcpServer(int backlog, const std::string& address, std::optional<int> receive_buffer)
    : acceptor_(context_) {
    const tcp::endpoint endpoint(asio::ip::make_address(address), 0);
    acceptor_.open(endpoint.protocol());
    // Before listen, so that accepted connections take it over.
    if (receive_buffer) acceptor_.set_option(asio::socket_base::receive_buffer_size(*receive_buffer));
    acceptor_.bind(endpoint);
    acceptor_.listen(backlog);
    // Binding to port 0 let the system choose, so the real port is read back.
    port_ = acceptor_.local_endpoint().port();
}

LocalTcpServer::~LocalTcpServer() = default;

std::unique_ptr<LocalConnection> LocalTcpServer::accept(std::chrono::milliseconds timeout) {
    if (accepted_.empty() && !accepting_) {
        accepting_ = true;
        auto connection_context = std::make_shared<asio::io_context>();
        // The new socket belongs to connection_context, but the handler runs on the acceptor's
        // context_, the one driven below. The captured pointer keeps the new context alive while
        // the accept is pending.
        acceptor_.async_accept(*connection_context, [this, connection_context](error_code ec, tcp::socket socket) {
            accepting_ = false;
            if (!ec) accepted_.emplace_back(connection_context, std::move(socket));
        });
    }
    testing::run_until(context_, [this] { return !accepted_.empty(); }, timeout);
    // A failed accept queues nothing, so it ends here just as a timeout does.
    if (accepted_.empty()) {
        ADD_FAILURE() << "the agent did not connect to the local server";
        return nullptr;
    }
    auto [connection_context, socket] = std::move(accepted_.front());
    accepted_.pop_front();
    return std::make_unique<LocalConnection>(std::move(connection_context), std::move(socket));
}

// --- LocalUdpServer ----------------------------------------------------------------

LocalUdpServer::LocalUdpServer(std::uint16_t port)
    : socket_(context_, udp::endpoint(asio::ip::make_address("127.0.0.1"), port)) {
    port_ = socket_.local_endpoint().port();
}

LocalUdpServer::~LocalUdpServer() = default;

Result<LocalDatagram> LocalUdpServer::receive(std::chrono::milliseconds timeout) {
    if (!receiving_ && !arrived_) {
        receiving_ = true;
        // Buffer and sender address are members because the receive may outlast this call.
        socket_.async_receive_from(asio::buffer(buffer_), source_, [this](error_code ec, std::size_t n) {
            receiving_ = false;
            if (!ec) arrived_ = LocalDatagram{std::string(buffer_.data(), n), source_};
        });
    }
    testing::run_until(context_, [this] { return !receiving_; }, timeout);
    if (!arrived_) return fail("receive: nothing came");
    // Empties the slot, which lets the next call start a new receive.
    return *std::exchange(arrived_, std::nullopt);
}

void LocalUdpServer::send_to(const udp::endpoint& to, std::string_view bytes) {
    error_code ec;
    socket_.send_to(asio::buffer(bytes.data(), bytes.size()), to, 0, ec);
    if (ec) ADD_FAILURE() << "send_to: " << ec.message();
}

}  // namespace lumenrift::engine_test
