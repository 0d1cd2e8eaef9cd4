#include "relay/agent_session.hpp"

#include "relay/agent_datagrams.hpp"
#include "relay/agent_listeners.hpp"
#include "relay/agent_messages.hpp"
#include "relay/agent_players.hpp"
#include "relay/public_port.hpp"
#include "relay/relay_core.hpp"
#include "relay/relay_messages.hpp"

#include <boost/asio/buffer.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/post.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/websocket/error.hpp>
#include <boost/json/value.hpp>

#include <array>
#include <cstdint>
#include <span>
#include <utility>
#include <vector>

namespace lumenrift::devstack {

namespace asio = boost::asio;

// The parts share one state, so a flag set by the session is seen by players, datagrams and
// listeners alike. The listeners also need the players, to whom they hand accepted sockets.
AgentSession::AgentSession(std::shared_ptr<WsConnection> ws, std::shared_ptr<RelayCore> relay)
    : state_(std::make_shared<AgentState>(std::move(ws), std::move(relay))),
      players_(std::make_shared<AgentPlayers>(state_)),
      datagrams_(std::make_shared<AgentDatagrams>(state_)),
      listeners_(std::make_shared<AgentListeners>(state_, players_)) {}

void AgentSession::start() {
    // The system holds little of what is written and not yet sent, so that
    // a player's frame queued now is not behind megabytes already handed to it.
    state_->ws->pace_unsent();
    auto self = shared_from_this();
    asio::co_spawn(state_->executor, [self] { return self->run(); }, LogEscape{state_->relay});
}

// --- test hooks ---------------------------------------------------------------

void AgentSession::post_text(std::string text) {
    asio::post(state_->executor, [self = shared_from_this(), text = std::move(text)]() mutable {
        self->state_->outbox.push_control_text(std::move(text));
    });
}

void AgentSession::post_binary(std::string bytes) {
    asio::post(state_->executor, [self = shared_from_this(), bytes = std::move(bytes)]() mutable {
        self->state_->outbox.push_control(OutFrame{std::move(bytes), true});
    });
}

void AgentSession::post_close() {
    asio::post(state_->executor, [self = shared_from_this()] {
        auto& state = *self->state_;
        if (state.closing) return;
        state.log("closing its WebSocket on request");
        // The writer sends what is queued, then the close handshake; the reader
        // sees the end and tears the session down.
        state.closing = true;
        state.outbox.close();
        // Wakes a reader held by a stall, which must get back to reading to see the close
        // handshake.
        state.flow.notify();
    });
}

void AgentSession::post_replaced() {
    asio::post(state_->executor, [self = shared_from_this()] {
        auto& state = *self->state_;
        if (state.closing) return;
        state.log("replaced by a newer registration of its token");
        // The reader, stalled or not, goes on to a read that fails at once.
        state.closing = true;
        // Unlike post_close, this drops the connection without a handshake, and frames still
        // queued are not expected to arrive.
        state.ws->abort();
        state.outbox.close();
        state.flow.notify();
    });
}

void AgentSession::post_stalled(bool stalled) {
    // The flag for the listing changes at once, while the one that the loops obey changes later,
    // on the executor.
    stalled_flag_ = stalled;
    asio::post(state_->executor, [self = shared_from_this(), stalled] {
        auto& state = *self->state_;
        if (state.stalled == stalled) return;
        state.log(stalled ? "stalled: its WebSocket and players are no longer read" : "reading again");
        state.stalled = stalled;
        state.flow.notify();
    });
}

boost::json::object AgentSession::summary() const {
    const auto port_or_null = [](const std::optional<std::uint16_t>& port) {
        return port ? boost::json::value(*port) : boost::json::value(nullptr);
    };
    return boost::json::object{{"token", state_->registration.token},
                               {"port", port_},
                               {"bedrock_port", port_or_null(bedrock_port_)},
                               {"voice_port", port_or_null(voice_port_)},
                               {"bin", state_->registration.binary_frames},
                               {"players", players_->count()},
                               {"peers", datagrams_->count()},
                               {"stalled", stalled_flag_.load()},
                               {"queued", state_->outbox.queued_shown()}};
}

// --- the WebSocket --------------------------------------------------------------

asio::awaitable<void> AgentSession::run() {
    auto self = shared_from_this();
    auto& state = *state_;
    // The writer starts before anything is read, because even the reply to a refused registration
    // goes through the outbox. Each loop holds the session, which therefore lives until both have
    // finished.
    asio::co_spawn(state.executor, [self] { return self->write_loop(); }, LogEscape{state.relay});

    const AgentParts parts{state, *players_, *datagrams_};
    boost::beast::flat_buffer buffer;  // the one read buffer of this agent
    bool binary = false;
    for (;;) {
        while (state.stalled && !state.closing) co_await state.flow.wait();
        buffer.clear();
        // The read returns an error code, so a true condition means failure. This is the loop's
        // only way out: closing alone does not end it.
        if (const auto ec = co_await state.ws->read(buffer, binary)) {
            // An orderly close is not news; anything else (an oversized
            // message, a broken connection) is.
            if (ec != boost::beast::websocket::error::closed && !state.closing)
                state.log("connection ended: " + ec.message());
            break;
        }
        // A stall that began during the read holds this message back too.
        while (state.stalled && !state.closing) co_await state.flow.wait();
        // Once closing, read on only to see the close handshake through.
        if (state.closing) continue;
        // A view into the read buffer, valid until the next clear. Handlers must copy what they
        // keep.
        const std::string_view message(static_cast<const char*>(buffer.data().data()), buffer.size());
        // A refused registration leaves registered false but sets closing, so a second attempt on
        // the same connection is skipped above and does not get here.
        if (!state.registered) {
            register_agent(message, binary);
        } else if (binary) {
            handle_binary_message(parts, message);
        } else {
            handle_text_message(parts, message);
        }
        // Checked after each message, so a player's queue passes its limit by no more than the one
        // message that crossed it.
        if (players_->holds_agent_back()) co_await players_->wait_for_full_player();
    }
    end();
}

asio::awaitable<void> AgentSession::write_loop() {
    auto& state = *state_;
    bool broken = false;
    // What has piled up goes out in few writes. While the system takes
    // writes at once, a batch may be large: it leaves straight away. Once a
    // write had to wait, the link is the bottleneck and whatever is handed
    // over stays committed ahead of every frame queued later, so batches are
    // a frame or two: the outbox's turns, not the order of writes, decide
    // what goes next (the system keeps little unsent either, see start()).
    constexpr std::size_t batch = 16;
    constexpr std::size_t batch_bytes_backed_up = 64 * 1024;
    std::vector<OutFrame> frames;
    std::array<WsMessage, batch> messages;
    for (;;) {
        frames.clear();
        co_await state.outbox.next(frames, batch, state.ws->backed_up() ? batch_bytes_backed_up : SIZE_MAX);
        if (frames.empty()) break;
        if (!broken) {
            for (std::size_t i = 0; i < frames.size(); ++i) messages[i] = {asio::buffer(frames[i].bytes), frames[i].binary};
            if (co_await state.ws->write(std::span<const WsMessage>(messages.data(), frames.size()))) {
                // The reader then fails as well and ends the session; until then
                // frames are dropped here.
                broken = true;
                state.ws->abort();
            }
        }
        for (auto& frame : frames) {
            state.outbox.written(frame.bytes.size());
            state.outbox.give_back(std::move(frame.bytes));
        }
    }
    if (!broken) co_await state.ws->close();
}

void AgentSession::end() {
    auto& state = *state_;
    state.ended = true;
    state.closing = true;
    // Ports first: whoever sees the agent gone from the list must find its
    // ports closed too.
    listeners_->close();
    datagrams_->close();
    if (state.registered) {
        state.relay->remove_agent(state.registration.token, this);
        state.log("left; its ports are closed");
    }
    players_->abort_all();
    state.outbox.close();
    state.flow.notify();
}

// --- registration -----------------------------------------------------------------

void AgentSession::register_agent(std::string_view first_message, bool binary) {
    auto& state = *state_;
    auto registration = binary ? Result<Registration>(fail("The first message must be a registration."))
                               : read_registration(first_message);
    if (!registration) {
        refuse(registration.error());
        return;
    }
    state.registration = std::move(registration).value();
    const Registration& asked = state.registration;
    if (!state.relay->options().binary_frames) state.registration.binary_frames = false;

    AgentDatagrams::Sockets sockets;
    auto main = open_public_port(state.executor, state.relay->options().address, true, asked.udp);
    if (!main) {
        state.log(main.error());
        refuse("The relay could not open a public port.");
        return;
    }
    port_ = main->number;
    sockets[AgentDatagrams::game_socket] = std::move(main->udp);
    std::vector<AgentListeners::Listener> listeners;
    const auto listen = [&listeners](PublicPort& port, bool bedrock) {
        listeners.push_back({std::move(*port.tcp), bedrock});
        if (port.tcp6) listeners.push_back({std::move(*port.tcp6), bedrock});
    };
    listen(*main, false);
    if (asked.bedrock) {
        auto bedrock = open_public_port(state.executor, state.relay->options().address, true, true);
        if (!bedrock) {
            state.log(bedrock.error());
            refuse("The relay could not open a Bedrock port.");
            return;
        }
        bedrock_port_ = bedrock->number;
        listen(*bedrock, true);
        sockets[AgentDatagrams::bedrock_socket] = std::move(bedrock->udp);
    }
    if (asked.voice) {
        auto voice = open_public_port(state.executor, state.relay->options().address, false, true);
        if (!voice) {
            state.log(voice.error());
            refuse("The relay could not open a voice port.");
            return;
        }
        voice_port_ = voice->number;
        sockets[AgentDatagrams::voice_socket] = std::move(voice->udp);
    }

    state.registered = true;
    state.relay->add_agent(asked.token, shared_from_this());
    state.outbox.push_control_text(port_message({port_, bedrock_port_, voice_port_, asked.binary_frames, state.relay->rank()}));
    listeners_->start(std::move(listeners));
    datagrams_->start(std::move(sockets));

    std::string line = "registered from " + state.ws->remote() + " on port " + std::to_string(port_);
    if (bedrock_port_) line += ", Bedrock port " + std::to_string(*bedrock_port_);
    if (voice_port_) line += ", voice port " + std::to_string(*voice_port_);
    line += asked.binary_frames ? " (binary frames)" : " (text frames)";
    state.log(line);
}

void AgentSession::refuse(const std::string& message) {
    auto& state = *state_;
    state.log("refused a registration: " + message);
    state.outbox.push_control_text(refusal_message("error", message));
    // The error is the last thing the agent hears; the writer then closes.
    state.closing = true;
    state.outbox.close();
}

}  // namespace lumenrift::devstack
