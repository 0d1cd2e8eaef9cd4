#include "relay/agent_session.hpp"

#include "encoding/base64.hpp"
#include "json/read.hpp"
#include "net/as_result.hpp"
#include "relay/binary_frame.hpp"
#include "relay/player_connection.hpp"
#include "relay/public_port.hpp"
#include "relay/relay_core.hpp"
#include "relay/relay_messages.hpp"

#include <boost/asio/buffer.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/websocket/error.hpp>
#include <boost/json/value.hpp>

#include <algorithm>
#include <chrono>
#include <exception>
#include <span>
#include <utility>

namespace lumenrift::devstack {

namespace asio = boost::asio;
using asio::ip::tcp;
using asio::ip::udp;
using boost::system::error_code;
using namespace std::chrono_literals;

namespace {

constexpr std::size_t max_datagram = 2048;
constexpr std::size_t max_name = 32;
constexpr std::size_t max_shown = 64;
constexpr auto accept_retry = 100ms;

std::span<const std::uint8_t> bytes_of(std::string_view text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// Agent-supplied text in a log line, cut short: a conn may be megabytes of junk.
std::string shown(std::string_view text) {
    return std::string(text.substr(0, max_shown)) + (text.size() > max_shown ? "…" : "");
}

bool valid_name(std::string_view name) {
    return !name.empty() && name.size() <= max_name && std::all_of(name.begin(), name.end(), [](char c) {
               return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-';
           });
}

// The task's own failure handling is by value; anything thrown regardless
// (memory) ends that task with a line instead of silently.
auto log_escape(std::shared_ptr<RelayCore> relay) {
    return [relay = std::move(relay)](std::exception_ptr failure) {
        if (!failure) return;
        try {
            std::rethrow_exception(failure);
        } catch (const std::exception& e) {
            relay->log(std::string("an agent task failed: ") + e.what());
        } catch (...) {
            relay->log("an agent task failed");
        }
    };
}

}  // namespace

AgentSession::AgentSession(std::shared_ptr<WsConnection> ws, std::shared_ptr<RelayCore> relay)
    : ws_(std::move(ws)),
      relay_(std::move(relay)),
      outbox_(ws_->executor(), relay_->options().agent_backlog_limit),
      flow_(ws_->executor()),
      expiry_timer_(ws_->executor()),
      stuck_timer_(ws_->executor()) {}

void AgentSession::start() {
    auto self = shared_from_this();
    asio::co_spawn(ws_->executor(), [self] { return self->run(); }, log_escape(relay_));
}

// --- test hooks ---------------------------------------------------------------

void AgentSession::post_text(std::string text) {
    asio::post(ws_->executor(), [self = shared_from_this(), text = std::move(text)]() mutable {
        self->outbox_.push_text(std::move(text));
    });
}

void AgentSession::post_binary(std::string bytes) {
    asio::post(ws_->executor(), [self = shared_from_this(), bytes = std::move(bytes)]() mutable {
        self->outbox_.push(OutFrame{std::move(bytes), true});
    });
}

void AgentSession::post_close() {
    asio::post(ws_->executor(), [self = shared_from_this()] {
        if (self->closing_) return;
        self->log("closing its WebSocket on request");
        // The writer sends what is queued, then the close handshake; the reader
        // sees the end and tears the session down.
        self->closing_ = true;
        self->outbox_.close();
        self->flow_.notify();
    });
}

void AgentSession::post_replaced() {
    asio::post(ws_->executor(), [self = shared_from_this()] {
        if (self->closing_) return;
        self->log("replaced by a newer registration of its token");
        // The reader, stalled or not, goes on to a read that fails at once.
        self->closing_ = true;
        self->ws_->abort();
        self->outbox_.close();
        self->flow_.notify();
    });
}

void AgentSession::post_stalled(bool stalled) {
    stalled_flag_ = stalled;
    asio::post(ws_->executor(), [self = shared_from_this(), stalled] {
        if (self->stalled_ == stalled) return;
        self->log(stalled ? "stalled: its WebSocket and players are no longer read" : "reading again");
        self->stalled_ = stalled;
        self->flow_.notify();
    });
}

boost::json::object AgentSession::summary() const {
    const auto port_or_null = [](const std::optional<std::uint16_t>& port) {
        return port ? boost::json::value(*port) : boost::json::value(nullptr);
    };
    return boost::json::object{{"token", registration_.token},
                               {"port", port_},
                               {"bedrock_port", port_or_null(bedrock_port_)},
                               {"voice_port", port_or_null(voice_port_)},
                               {"bin", registration_.binary_frames},
                               {"players", player_count_.load()},
                               {"peers", peer_count_.load()},
                               {"stalled", stalled_flag_.load()}};
}

// --- the WebSocket --------------------------------------------------------------

asio::awaitable<void> AgentSession::run() {
    auto self = shared_from_this();
    asio::co_spawn(ws_->executor(), [self] { return self->write_loop(); }, log_escape(relay_));

    boost::beast::flat_buffer buffer;  // the one read buffer of this agent
    bool binary = false;
    for (;;) {
        while (stalled_ && !closing_) co_await flow_.wait();
        buffer.clear();
        if (const auto ec = co_await ws_->read(buffer, binary)) {
            // An orderly close is not news; anything else (an oversized
            // message, a broken connection) is.
            if (ec != boost::beast::websocket::error::closed && !closing_) log("connection ended: " + ec.message());
            break;
        }
        // A stall that began during the read holds this message back too.
        while (stalled_ && !closing_) co_await flow_.wait();
        // Once closing, read on only to see the close handshake through.
        if (closing_) continue;
        const std::string_view message(static_cast<const char*>(buffer.data().data()), buffer.size());
        if (!registered_) {
            register_agent(message, binary);
        } else if (binary) {
            handle_binary(message);
        } else {
            handle_text(message);
        }
        if (full_player_) co_await wait_for_full_player();
    }
    end();
}

// The agent is not read while one of its players has too much waiting: the
// agent's own writes then slow down, as they would behind any slow reader.
asio::awaitable<void> AgentSession::wait_for_full_player() {
    const auto timeout = relay_->options().player_stuck_timeout;
    while (!closing_) {
        const auto found = players_.find(full_player_->id().text);
        if (found == players_.end() || found->second != full_player_ || !full_player_->over_limit()) break;
        const auto deadline = full_player_->last_progress() + timeout;
        if (Clock::now() >= deadline) {
            const std::string conn = full_player_->id().text;
            log("closed player " + conn + ": it took nothing of what waited for it");
            take_player(conn)->abort();
            outbox_.push_text(conn_message("close", conn));
            break;
        }
        stuck_timer_.expires_at(deadline);
        stuck_timer_.async_wait([self = shared_from_this()](error_code ec) {
            if (!ec) self->flow_.notify();
        });
        co_await flow_.wait();
    }
    stuck_timer_.cancel();
    full_player_.reset();
}

asio::awaitable<void> AgentSession::write_loop() {
    bool broken = false;
    while (auto frame = co_await outbox_.next()) {
        if (!broken) {
            if (co_await ws_->write(asio::buffer(frame->bytes), frame->binary)) {
                // The reader then fails as well and ends the session; until then
                // frames are dropped here.
                broken = true;
                ws_->abort();
            }
        }
        if (outbox_.written(frame->bytes.size())) flow_.notify();
    }
    if (!broken) co_await ws_->close();
}

void AgentSession::end() {
    ended_ = true;
    closing_ = true;
    if (registered_) {
        relay_->remove_agent(registration_.token, this);
        log("left; its ports are closed");
    }
    error_code ignored;
    if (public_tcp_) public_tcp_->close(ignored);
    if (bedrock_tcp_) bedrock_tcp_->close(ignored);
    for (auto& socket : udp_) {
        if (socket) socket->close(ignored);
    }
    expiry_timer_.cancel();
    stuck_timer_.cancel();
    for (auto& [conn, player] : players_) player->abort();
    players_.clear();
    peers_.clear();
    outbox_.close();
    flow_.notify();
    count();
}

// --- registration -----------------------------------------------------------------

void AgentSession::register_agent(std::string_view first_message, bool binary) {
    auto registration = binary ? Result<Registration>(fail("The first message must be a registration."))
                               : read_registration(first_message);
    if (!registration) {
        refuse(registration.error());
        return;
    }
    registration_ = std::move(registration).value();
    if (!relay_->options().binary_frames) registration_.binary_frames = false;

    const auto strand = ws_->executor();
    auto main = open_public_port(strand, true, registration_.udp);
    if (!main) {
        log(main.error());
        refuse("The relay could not open a public port.");
        return;
    }
    port_ = main->number;
    public_tcp_ = std::move(main->tcp);
    udp_[game_socket] = std::move(main->udp);
    if (registration_.bedrock) {
        auto bedrock = open_public_port(strand, true, true);
        if (!bedrock) {
            log(bedrock.error());
            refuse("The relay could not open a Bedrock port.");
            return;
        }
        bedrock_port_ = bedrock->number;
        bedrock_tcp_ = std::move(bedrock->tcp);
        udp_[bedrock_socket] = std::move(bedrock->udp);
    }
    if (registration_.voice) {
        auto voice = open_public_port(strand, false, true);
        if (!voice) {
            log(voice.error());
            refuse("The relay could not open a voice port.");
            return;
        }
        voice_port_ = voice->number;
        udp_[voice_socket] = std::move(voice->udp);
    }

    registered_ = true;
    auto self = shared_from_this();
    relay_->add_agent(registration_.token, self);
    outbox_.push_text(port_message({port_, bedrock_port_, voice_port_, registration_.binary_frames, relay_->rank()}));

    const auto spawn = [&](auto task) { asio::co_spawn(strand, std::move(task), log_escape(relay_)); };
    spawn([self] { return self->accept_loop(*self->public_tcp_, false); });
    if (bedrock_tcp_) spawn([self] { return self->accept_loop(*self->bedrock_tcp_, true); });
    bool any_datagrams = false;
    for (std::size_t which = 0; which < datagram_socket_count; ++which) {
        if (!udp_[which]) continue;
        any_datagrams = true;
        spawn([self, which] { return self->receive_loop(static_cast<DatagramSocket>(which)); });
    }
    if (any_datagrams) spawn([self] { return self->expire_loop(); });

    std::string line = "registered from " + ws_->remote() + " on port " + std::to_string(port_);
    if (bedrock_port_) line += ", Bedrock port " + std::to_string(*bedrock_port_);
    if (voice_port_) line += ", voice port " + std::to_string(*voice_port_);
    line += registration_.binary_frames ? " (binary frames)" : " (text frames)";
    log(line);
}

void AgentSession::refuse(const std::string& message) {
    log("refused a registration: " + message);
    outbox_.push_text(refusal_message("error", message));
    // The error is the last thing the agent hears; the writer then closes.
    closing_ = true;
    outbox_.close();
}

// --- players --------------------------------------------------------------------------

asio::awaitable<void> AgentSession::accept_loop(tcp::acceptor& acceptor, bool bedrock) {
    for (;;) {
        auto [ec, socket] = co_await acceptor.async_accept(as_result);
        if (ended_ || ec == asio::error::operation_aborted) break;
        if (ec) {
            // Out of descriptors and the like: try again shortly rather than spin.
            log("cannot accept a player: " + ec.message());
            asio::steady_timer pause(ws_->executor(), accept_retry);
            co_await pause.async_wait(as_result);
            continue;
        }
        admit(std::move(socket), bedrock);
    }
}

void AgentSession::admit(tcp::socket socket, bool bedrock) {
    error_code ec;
    const auto remote = socket.remote_endpoint(ec);
    if (ec) return;  // gone before we got to it
    socket.set_option(tcp::no_delay(true), ec);
    const std::string ip = remote.address().to_string() + ":" + std::to_string(remote.port());
    auto player = std::make_shared<PlayerConnection>(std::move(socket), fresh_conn_id(),
                                                     relay_->options().player_queue_limit);
    // Announced before the player is read, so its first bytes follow the connect.
    outbox_.push_text(connect_message(player->id().text, bedrock, ip));
    players_.emplace(player->id().text, player);
    log((bedrock ? "Bedrock signaling from " : "player ") + ip + " connected as " + player->id().text);
    player->start(shared_from_this());
    count();
}

void AgentSession::player_bytes(const PlayerConnection& player, std::string_view framed) {
    if (registration_.binary_frames) {
        outbox_.push(OutFrame{std::string(framed), true});
    } else {
        outbox_.push_text(payload_message("data", player.id().text, bytes_of(framed.substr(frame_header_size))));
    }
}

void AgentSession::player_left(PlayerConnection& player) {
    const auto found = players_.find(player.id().text);
    if (found == players_.end() || found->second.get() != &player) return;
    take_player(player.id().text);
    outbox_.push_text(conn_message("close", player.id().text));
    player.finish();
}

std::shared_ptr<PlayerConnection> AgentSession::take_player(std::string_view conn) {
    const auto found = players_.find(conn);
    if (found == players_.end()) return nullptr;
    auto player = std::move(found->second);
    players_.erase(found);
    count();
    if (player == full_player_) flow_.notify();
    return player;
}

void AgentSession::to_player(std::string_view conn, std::vector<std::uint8_t> bytes) {
    const auto found = players_.find(conn);
    if (found == players_.end()) {
        log("ignored data for an unknown conn " + shown(conn));
        return;
    }
    found->second->deliver(std::move(bytes));
    if (found->second->over_limit()) full_player_ = found->second;
}

// --- datagrams ---------------------------------------------------------------------------

asio::awaitable<void> AgentSession::receive_loop(DatagramSocket which) {
    auto& socket = *udp_[which];
    // One byte more than allowed, so that an oversized datagram shows as such
    // instead of arriving cut short.
    std::string buffer(frame_header_size + max_datagram + 1, '\0');
    udp::endpoint source;
    for (;;) {
        while (stalled_ && !ended_) co_await flow_.wait();
        if (ended_) break;
        auto [ec, size] = co_await socket.async_receive_from(
            asio::buffer(buffer.data() + frame_header_size, max_datagram + 1), source, as_result);
        if (ended_) break;
        if (ec == asio::error::connection_refused) continue;  // an earlier answer found nobody listening
        if (ec) {
            log("stopped receiving datagrams: " + ec.message());
            break;
        }
        while (stalled_ && !ended_) co_await flow_.wait();
        if (ended_) break;
        if (size == 0) continue;
        if (size > max_datagram) {
            log("ignored a datagram of more than 2048 bytes from " + source.address().to_string() + ":" +
                std::to_string(source.port()));
            continue;
        }
        from_peer(which, source, buffer, size);
    }
}

void AgentSession::from_peer(DatagramSocket which, const udp::endpoint& source, std::string& buffer, std::size_t size) {
    // Datagrams may be lost; memory may not grow.
    if (closing_ || outbox_.over_limit()) return;
    const bool voice = which == voice_socket;
    const auto now = Clock::now();
    auto* peer = peers_.find_or_add(which, voice, source, now);
    if (peer == nullptr) return;
    peer->last_active = now;
    if (registration_.binary_frames) {
        write_frame_header(buffer.data(), voice ? FrameKind::voice : FrameKind::datagram, peer->id.bytes);
        outbox_.push(OutFrame{buffer.substr(0, frame_header_size + size), true});
    } else {
        const std::string_view payload(buffer.data() + frame_header_size, size);
        outbox_.push_text(payload_message(voice ? "voice_udp" : "udp", peer->id.text, bytes_of(payload)));
    }
    count();
}

void AgentSession::to_peer(std::string_view conn, bool voice, std::span<const std::uint8_t> bytes) {
    auto* peer = peers_.find(conn);
    if (peer == nullptr || peer->voice != voice) {
        log(std::string("ignored a ") + (voice ? "voice " : "") + "datagram for an unknown peer " + shown(conn));
        return;
    }
    if (bytes.empty() || bytes.size() > max_datagram) {
        log("ignored a datagram of " + std::to_string(bytes.size()) + " bytes for " + shown(conn));
        return;
    }
    peer->last_active = Clock::now();
    // Sent without waiting (the socket does not block): a full buffer loses this datagram only.
    error_code ignored;
    udp_[peer->socket]->send_to(asio::buffer(bytes.data(), bytes.size()), peer->source, 0, ignored);
}

asio::awaitable<void> AgentSession::expire_loop() {
    const auto idle = relay_->options().udp_idle_timeout;
    // Looking four times per idle period forgets a peer at most a quarter late.
    const auto period = std::max<std::chrono::milliseconds>(idle / 4, 1ms);
    for (;;) {
        expiry_timer_.expires_after(period);
        auto [ec] = co_await expiry_timer_.async_wait(as_result);
        (void)ec;
        if (ended_) break;
        if (stalled_) continue;  // nothing moves, so nobody could have kept a peer alive
        for (const auto& peer : peers_.forget_idle(Clock::now() - idle)) {
            outbox_.push_text(conn_message(peer.voice ? "voice_udp_close" : "udp_close", peer.id.text));
        }
        count();
    }
}

// --- text and binary frames from the agent ---------------------------------------------

void AgentSession::handle_text(std::string_view text) {
    const auto message = json::parse_object(text);
    if (!message) {
        log("ignored a text frame that is not a JSON object");
        return;
    }
    const std::string_view type = json::string_member(*message, "type").value_or("");
    const auto conn = json::string_member(*message, "conn");

    if (type == "ping") {
        outbox_.push_text(pong_message(relay_->rank()));
    } else if (type == "data" || type == "udp" || type == "voice_udp") {
        const auto data = json::string_member(*message, "data");
        auto bytes = conn && data ? encoding::base64_decode(*data) : std::nullopt;
        if (!bytes) {
            log("ignored a \"" + std::string(type) + "\" message without a conn or with bad base64");
        } else if (type == "data") {
            to_player(*conn, std::move(*bytes));
        } else {
            to_peer(*conn, type == "voice_udp", *bytes);
        }
    } else if (type == "close") {
        // A close crossing the relay's own close of the same player is expected: no line.
        if (auto player = conn ? take_player(*conn) : nullptr) player->finish();
    } else if (type == "udp_close" || type == "voice_udp_close") {
        const auto* peer = conn ? peers_.find(*conn) : nullptr;
        if (peer != nullptr && peer->voice == (type == "voice_udp_close")) peers_.forget(*conn);
        count();
    } else if (type == "claim_name") {
        claim_name(json::string_member(*message, "name").value_or(""));
    } else if (type == "release_name") {
        relay_->names().release(registration_.token);
        outbox_.push_text(name_message("", ""));
    } else {
        log("ignored a text frame of type \"" + shown(type) + "\"");
    }
}

void AgentSession::handle_binary(std::string_view message) {
    if (!registration_.binary_frames) {
        log("ignored a binary frame: it did not offer binary frames");
        return;
    }
    const auto frame = read_binary_frame(message);
    if (!frame) {
        log("ignored a binary frame that is too short or of an unknown kind");
        return;
    }
    if (frame->payload.empty()) return;
    if (frame->kind == FrameKind::player) {
        to_player(frame->conn, std::vector<std::uint8_t>(frame->payload.begin(), frame->payload.end()));
    } else {
        to_peer(frame->conn, frame->kind == FrameKind::voice, bytes_of(frame->payload));
    }
}

void AgentSession::claim_name(std::string_view name) {
    if (!valid_name(name)) {
        outbox_.push_text(refusal_message("name_error", "That address name is not valid."));
        return;
    }
    if (!relay_->names().claim(std::string(name), registration_.token)) {
        outbox_.push_text(refusal_message("name_error", "That address name is taken."));
        return;
    }
    const std::string address = std::string(name) + ".play.localhost";
    outbox_.push_text(name_message(name, address));
    log("holds the address " + address);
}

// --- small helpers ------------------------------------------------------------------------

void AgentSession::log(std::string_view line) const {
    std::string text = registration_.token.empty() ? "agent at " + ws_->remote() : "agent " + shown(registration_.token);
    text += ": ";
    text += line;
    relay_->log(text);
}

void AgentSession::count() {
    player_count_ = players_.size();
    peer_count_ = peers_.size();
}

}  // namespace lumenrift::devstack
