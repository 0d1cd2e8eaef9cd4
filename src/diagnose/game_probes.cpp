/*
 * Finds out whether a game server answers at a given address: by a bare TCP connect, a Java status
 * exchange or Bedrock pings over UDP. Each probe is a coroutine whose socket is closed by a timer
 * at the limit, so an endless wait turns into an error, and the `expired` flag tells that error
 * from a real one. Each way out of a probe has to cancel the timer. Handlers and coroutine share
 * plain fields without a lock, so they must not run on several threads at once.
 */
#include "diagnose/game_probes.hpp"

#include <boost/asio/buffer.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ip/udp.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

#include <array>
#include <memory>
#include <vector>

namespace lumenrift::diagnose {

namespace asio = boost::asio;
using asio::ip::tcp;
using asio::ip::udp;
using boost::system::error_code;
using Clock = std::chrono::steady_clock;

namespace {

// Any number serves: the server only echoes it back.
constexpr std::uint64_t client_guid = 0x6C756D656E726966;

// A socket that is closed when its time runs out, which ends whatever waits
// on it. The timer's handler shares its ownership, so it may fire late.
template <class Socket>
struct Watched {
    explicit Watched(const asio::any_io_executor& executor) : socket(executor), timer(executor) {}
    Socket socket;
    asio::steady_timer timer;
    bool expired = false;
};

template <class Socket>
std::shared_ptr<Watched<Socket>> watched(const asio::any_io_executor& executor, std::chrono::milliseconds limit) {
    auto watched = std::make_shared<Watched<Socket>>(executor);
    watched->timer.expires_after(limit);
    // The handler holds the object that owns its timer, so the two keep each other alive, and the
    // context busy, until the timer fires or is cancelled.
    watched->timer.async_wait([watched](error_code ec) {
        // An error here means that the timer was cancelled: the probe has its result, and the
        // socket is left alone.
        if (ec) return;
        watched->expired = true;
        error_code ignored;
        watched->socket.close(ignored);
    });
    return watched;
}

// Pings again and again, from a timer of its own, while the answer is awaited.
// A cancel cannot call back a timer that has already fired: `stop` is what
// ends it for sure.
struct Pinger : std::enable_shared_from_this<Pinger> {
    // `peer` has to stay declared before `timer`: the parameter has been moved from by then, so
    // the executor is read through the member, which must already be set.
    Pinger(std::shared_ptr<Watched<udp::socket>> peer, std::chrono::milliseconds every)
        : peer(std::move(peer)), timer(this->peer->socket.get_executor()), every(every) {}

    void send() {
        if (stopped) return;
        ping = bedrock_ping(static_cast<std::uint64_t>(Clock::now().time_since_epoch().count()), client_guid);
        error_code ignored;  // a lost ping is what the next one is for
        peer->socket.send(asio::buffer(ping), 0, ignored);
        timer.expires_after(every);
        // The handler shares ownership of the pinger, so a Pinger must be made with make_shared
        // before `send` is called. Each ping sets up the next, and this goes on until `stop`, even
        // after the socket has been closed.
        timer.async_wait([self = shared_from_this()](error_code ec) {
            if (!ec) self->send();
        });
    }

    void stop() {
        stopped = true;
        timer.cancel();
    }

    std::shared_ptr<Watched<udp::socket>> peer;
    asio::steady_timer timer;
    std::chrono::milliseconds every;
    std::vector<std::uint8_t> ping;
    bool stopped = false;
};

// The cast drops fractions, so an answer after 0.7 ms is given as 0 ms.
std::chrono::milliseconds since(Clock::time_point start) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);
}

ProbeOutcome outcome(ProbeOutcome::Kind kind, std::string detail, Clock::time_point start) {
    return {kind, std::move(detail), since(start)};
}

// The end of a try that got no answer.
ProbeOutcome unanswered(const error_code& ec, bool expired, Clock::time_point start) {
    // Asked first: closing the socket at the limit ends the wait with an error of its own, which
    // would otherwise be reported as a failure.
    if (expired) return outcome(ProbeOutcome::silent, {}, start);
    // Windows tells a closed UDP port as a reset.
    if (ec == asio::error::connection_refused || ec == asio::error::connection_reset)
        return outcome(ProbeOutcome::refused, {}, start);
    return outcome(ProbeOutcome::failed, ec.message(), start);
}

}  // namespace

// Connecting is the whole test and nothing is sent, so `answered` means only that something
// accepts connections on the port, not that it is a game server.
asio::awaitable<ProbeOutcome> probe_tcp_listener(LocalTarget target, std::chrono::milliseconds limit) {
    const auto start = Clock::now();
    auto connection = watched<tcp::socket>(co_await asio::this_coro::executor, limit);
    error_code ec;
    co_await connection->socket.async_connect({target.address, target.port}, asio::redirect_error(asio::use_awaitable, ec));
    connection->timer.cancel();
    if (ec) co_return unanswered(ec, connection->expired, start);
    co_return outcome(ProbeOutcome::answered, {}, start);
}

asio::awaitable<JavaPing> ping_java(LocalTarget target, std::chrono::milliseconds limit) {
    const auto start = Clock::now();
    auto connection = watched<tcp::socket>(co_await asio::this_coro::executor, limit);
    auto& socket = connection->socket;
    // Every return below goes through here, so that the timer is cancelled whatever the result;
    // otherwise its handler would keep the context running until the limit.
    const auto end = [&](ProbeOutcome reached, std::optional<JavaStatus> status = std::nullopt) {
        connection->timer.cancel();
        return JavaPing{std::move(reached), std::move(status)};
    };

    error_code ec;
    co_await socket.async_connect({target.address, target.port}, asio::redirect_error(asio::use_awaitable, ec));
    if (ec) co_return end(unanswered(ec, connection->expired, start));
    const auto request = java_status_request(target.address.to_string(), target.port);
    // A failed write sets `ec`, which skips the loop and is sorted out after it, like a failed
    // read.
    co_await asio::async_write(socket, asio::buffer(request), asio::redirect_error(asio::use_awaitable, ec));

    std::vector<std::uint8_t> received;
    std::array<std::uint8_t, 4096> chunk{};
    while (!ec) {
        const auto count =
            co_await socket.async_read_some(asio::buffer(chunk), asio::redirect_error(asio::use_awaitable, ec));
        received.insert(received.end(), chunk.begin(), chunk.begin() + static_cast<std::ptrdiff_t>(count));
        // All that has come so far is read again each time, as an answer may be split anywhere:
        // one of 5000 bytes takes at least two reads of up to 4096. When neither case below
        // applies, reading goes on.
        auto reading = read_java_status(received);
        if (auto* status = std::get_if<JavaStatus>(&reading))
            co_return end(outcome(ProbeOutcome::answered, {}, start), std::move(*status));
        if (auto* not_java = std::get_if<NotJava>(&reading))
            co_return end(outcome(ProbeOutcome::other, std::move(not_java->why), start));
    }
    // The connection was made before this point, so running out of time is told apart from a
    // connect that got no reply. It is tested before `ec`, which then holds only the effect of the
    // close.
    if (connection->expired) co_return end(outcome(ProbeOutcome::silent, "it accepted the connection but did not answer", start));
    // The other side ended the connection. Whether any bytes had come decides the wording: none
    // means no answer at all, some mean one that was cut short.
    if (ec == asio::error::eof || ec == asio::error::connection_reset)
        co_return end(outcome(ProbeOutcome::other,
                              received.empty() ? "it closed the connection without answering" : "its answer broke off",
                              start));
    co_return end(outcome(ProbeOutcome::failed, ec.message(), start));
}

asio::awaitable<BedrockPing> ping_bedrock(LocalTarget target, std::chrono::milliseconds limit,
                                          std::chrono::milliseconds resend) {
    const auto start = Clock::now();
    const auto executor = co_await asio::this_coro::executor;
    auto peer = watched<udp::socket>(executor, limit);
    auto& socket = peer->socket;
    // Connected, so that the system reports a closed port as refused.
    error_code ec;
    // The socket's family has to match the address, or the connect below would fail.
    socket.open(target.address.is_v4() ? udp::v4() : udp::v6(), ec);
    if (!ec) socket.connect({target.address, target.port}, ec);
    // No pinger exists yet, so the limit's timer is the only thing to cancel.
    if (ec) {
        peer->timer.cancel();
        co_return BedrockPing{outcome(ProbeOutcome::failed, ec.message(), start), std::nullopt};
    }

    auto pinger = std::make_shared<Pinger>(peer, resend);
    pinger->send();

    std::optional<BedrockPing> result;
    // A strange datagram does not end the wait, as a true pong may still follow. It only turns the
    // verdict at the limit from silent into other; a refused port is still reported as refused.
    bool something_else = false;
    std::array<std::uint8_t, 2048> datagram{};
    while (!result) {
        const auto size = co_await socket.async_receive(asio::buffer(datagram), asio::redirect_error(asio::use_awaitable, ec));
        if (ec) {
            if (something_else && peer->expired) {
                result = BedrockPing{
                    outcome(ProbeOutcome::other, "something answered, but not like a Minecraft Bedrock server", start),
                    std::nullopt};
            } else {
                result = BedrockPing{unanswered(ec, peer->expired, start), std::nullopt};
            }
        } else if (auto status = read_bedrock_pong(std::span(datagram).first(size))) {
            result = BedrockPing{outcome(ProbeOutcome::answered, {}, start), std::move(status)};
        } else {
            something_else = true;
        }
    }
    // Both timers have to go: a pinger left running would set its timer anew after each ping, and
    // the context would never run out of work.
    pinger->stop();
    peer->timer.cancel();
    co_return std::move(*result);
}

}  // namespace lumenrift::diagnose
