#include "fuzz_session.hpp"

#include "tunnel/datagrams.hpp"
#include "tunnel/players.hpp"
#include "tunnel/relay_binary_handler.hpp"
#include "tunnel/relay_text_handler.hpp"
#include "tunnel/session_state.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ip/udp.hpp>

#include <algorithm>
#include <chrono>
#include <exception>
#include <utility>

namespace lumenrift::fuzz {

namespace {

namespace asio = boost::asio;

// Local "servers" that are ours for the whole process, so that tasks that do
// run reach nothing else on this machine: a TCP port bound but not listening
// refuses every connect at once, and a bound UDP socket takes datagrams and
// drops them once its buffer is full.
struct ReservedPorts {
    ReservedPorts() {
        tcp_v4.open(asio::ip::tcp::v4());
        tcp_v4.bind({asio::ip::address_v4::loopback(), 0});
        udp_v4.open(asio::ip::udp::v4());
        udp_v4.bind({asio::ip::address_v4::loopback(), 0});
        boost::system::error_code ec;
        // Without IPv6 the tasks fail to connect or bind there, which is a
        // path worth taking too.
        tcp_v6.open(asio::ip::tcp::v6(), ec);
        if (!ec) tcp_v6.bind({asio::ip::address_v6::loopback(), tcp_v4.local_endpoint().port()}, ec);
        udp_v6.open(asio::ip::udp::v6(), ec);
        if (!ec) udp_v6.bind({asio::ip::address_v6::loopback(), udp_v4.local_endpoint().port()}, ec);
    }

    asio::io_context context;  // never run: the sockets only hold their ports
    asio::ip::tcp::socket tcp_v4{context};
    asio::ip::tcp::socket tcp_v6{context};
    asio::ip::udp::socket udp_v4{context};
    asio::ip::udp::socket udp_v6{context};
};

const ReservedPorts& reserved_ports() {
    static const ReservedPorts ports;
    return ports;
}

tunnel::TunnelSettings settings_for(const SessionShape& shape) {
    const auto& ports = reserved_ports();
    const auto tcp = ports.tcp_v4.local_endpoint().port();
    const auto udp = ports.udp_v4.local_endpoint().port();
    tunnel::TunnelSettings settings;
    settings.relay_urls = {"ws://127.0.0.1:1"};
    settings.token = "token-1";
    settings.client = "agent/2.0.0";
    settings.local_tcp_port = shape.tcp ? tcp : 0;
    if (shape.udp) settings.local_udp_port = udp;
    // Signaling connections are TCP; the Bedrock game traffic is the UDP port.
    if (shape.bedrock) settings.local_bedrock_port = tcp;
    if (shape.voice) settings.local_voice_port = udp;
    settings.voice_auto = shape.voice_auto;
    if (shape.ipv6) settings.local_ip = asio::ip::address_v6::loopback();
    return settings;
}

}  // namespace

SessionShape SessionShape::from_byte(std::uint8_t byte) {
    SessionShape shape;
    shape.udp = (byte & 0x01) != 0;
    shape.bedrock = (byte & 0x02) != 0;
    shape.voice = (byte & 0x04) != 0;
    shape.voice_auto = (byte & 0x08) != 0;
    shape.tcp = (byte & 0x10) == 0;  // most sessions carry TCP
    shape.ipv6 = (byte & 0x20) != 0;
    shape.run_tasks = (byte & 0x40) != 0;
    shape.quiet_zero = (byte & 0x80) != 0;
    return shape;
}

FuzzSession::FuzzSession(SessionShape shape) : shape_(shape), created_(tunnel::create_tunnel()) {
    tunnel::TunnelTimings timings;
    if (shape.quiet_zero) timings.binary_log_quiet = std::chrono::milliseconds(0);
    session_ = std::make_unique<tunnel::SessionState>(
        created_.handle, std::make_shared<const tunnel::TunnelSettings>(settings_for(shape)), timings,
        context_.get_executor(), std::make_shared<tunnel::BufferPool>());
}

FuzzSession::~FuzzSession() {
    // As a session's end: every task is told to end, and gets the chance to.
    session_->ended = true;
    tunnel::end_all_players(*session_);
    tunnel::end_all_datagram_sessions(*session_);
    session_->stall_timer.cancel();
    session_->local.end();
    if (shape_.run_tasks) {
        // The session owns its players and peers: the tasks that started
        // end before it goes.
        bool ended = false;
        asio::co_spawn(context_, session_->peers_ended(), [&ended](const std::exception_ptr&) { ended = true; });
        context_.restart();
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
        while (!ended && std::chrono::steady_clock::now() < deadline) context_.run_one_for(std::chrono::milliseconds(10));
    }
    // Tasks that never started are destroyed with the io_context.
}

bool FuzzSession::text(std::string_view frame) {
    if (ended_) return false;
    if (tunnel::handle_text_frame(*session_, frame)) ended_ = true;
    settle();
    return !ended_;
}

void FuzzSession::binary(std::string frame) {
    if (ended_) return;
    tunnel::MessageBuffer message(frame.size());
    std::copy(frame.begin(), frame.end(), message.data());
    message.set_size(frame.size());
    tunnel::handle_binary_frame(*session_, message);
    settle();
}

// What happens between two frames: the writer sends (and takes the local
// bytes off the backlog), and the tasks run, calling into the session.
void FuzzSession::settle() {
    const auto write_all = [this] {
        const auto now = std::chrono::steady_clock::now();
        for (auto item = session_->outbox.take(now); item; item = session_->outbox.take(now))
            session_->frame_done(*item, true);
    };
    write_all();
    session_->local.wake_local_writers();
    while (created_.events.try_pop()) {
    }
    if (!shape_.run_tasks) return;
    context_.restart();
    context_.poll();
    write_all();
}

}  // namespace lumenrift::fuzz
