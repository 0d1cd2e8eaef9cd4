#include "scripted_relay.hpp"

#include "engine_fixture.hpp"

#include "encoding/base64.hpp"

#include <boost/asio/post.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/websocket/stream.hpp>
#include <boost/json/parse.hpp>

#include <gtest/gtest.h>

#include <cstdio>
#include <future>

namespace lumenrift::engine_test {

namespace asio = boost::asio;
namespace websocket = boost::beast::websocket;
using boost::system::error_code;
using tcp = asio::ip::tcp;

ScriptedRelay::ScriptedRelay(std::optional<int> receive_buffer)
    : work_(context_.get_executor()), acceptor_(context_) {
    const tcp::endpoint endpoint(asio::ip::make_address("127.0.0.1"), 0);
    acceptor_.open(endpoint.protocol());
    // Before listen: accepted connections take it over, and their window is
    // agreed with it.
    if (receive_buffer) acceptor_.set_option(asio::socket_base::receive_buffer_size(*receive_buffer));
    acceptor_.bind(endpoint);
    acceptor_.listen();
    port_ = acceptor_.local_endpoint().port();
    start_accept();
    thread_ = std::thread([this] { context_.run(); });
}

void ScriptedRelay::start_accept() {
    acceptor_.async_accept([this, generation = generation_](error_code ec, tcp::socket socket) {
        // After listen_again() the captured number is out of date, and the handler must leave the
        // new connection's state alone.
        if (generation != generation_) return;
        if (ec) {
            const std::lock_guard lock(mutex_);
            error_ = "accept: " + ec.message();
            gone_ = true;
            changed_.notify_all();
            return;
        }
        socket.set_option(tcp::no_delay(true), ec);
        ws_ = std::make_unique<websocket::stream<tcp::socket>>(std::move(socket));
        // With automatic fragmentation off, each write leaves as a single frame, so a test decides
        // where messages are split.
        ws_->auto_fragment(false);
        // 64 MiB, raised from Beast's default of 16 MiB.
        ws_->read_message_max(64 * 1024 * 1024);
        // Called from within reads, which run while reading is wanted.
        ws_->control_callback([this](websocket::frame_type kind, boost::beast::string_view payload) {
            // Beast answers pings and close frames itself; only pongs matter to tests. The payload
            // view is valid just during the callback, so it is copied.
            if (kind != websocket::frame_type::pong) return;
            const std::lock_guard lock(mutex_);
            pongs_.emplace_back(payload);
            changed_.notify_all();
        });
        ws_->async_accept([this, generation](error_code handshake_error) {
            if (generation != generation_) return;
            const std::lock_guard lock(mutex_);
            if (handshake_error) {
                error_ = "handshake: " + handshake_error.message();
                gone_ = true;
            } else {
                accepted_ = true;
                // start_read() takes no lock itself and its completion runs later, so calling it
                // with mutex_ held does not lock twice.
                start_read();
            }
            changed_.notify_all();
        });
    });
}

// Blocks until the context thread has done the reset, which is why the posted lambda may capture
// locals by reference. Calling it from that thread would wait forever.
void ScriptedRelay::listen_again() {
    std::promise<void> done;
    asio::post(context_, [&] {
        // Must come before start_accept(), which captures the new number. Outstanding handlers now
        // return early and no longer clear their flags, so the flags are reset by hand below.
        ++generation_;
        // The old stream is kept rather than destroyed, since operations still under way may refer
        // to it.
        if (ws_) retired_.push_back(std::move(ws_));
        read_in_flight_ = false;
        writing_ = false;
        closing_ = false;
        // Steps still queued are reported as failed, so a run_steps() waiting for them returns
        // instead of sitting out its timeout.
        for (auto& [step, finished] : to_write_) finished(false);
        to_write_.clear();
        {
            const std::lock_guard lock(mutex_);
            accepted_ = false;
            gone_ = false;
            error_.clear();
            frames_.clear();
            pongs_.clear();
            end_.reset();
        }
        start_accept();
        done.set_value();
    });
    done.get_future().wait();
}

ScriptedRelay::~ScriptedRelay() {
    // stop() makes run() return although the work guard is still held; the thread must be joined
    // before the members it uses go away.
    context_.stop();
    thread_.join();
}

std::string ScriptedRelay::url() const { return ws_url(port_); }

void ScriptedRelay::start_read() {
    if (read_in_flight_ || !reading_wanted_ || end_) return;
    read_in_flight_ = true;
    read_buffer_.clear();
    ws_->async_read(read_buffer_, [this, generation = generation_](error_code ec, std::size_t) {
        if (generation != generation_) return;
        read_in_flight_ = false;
        {
            const std::lock_guard lock(mutex_);
            if (ec) {
                gone_ = true;
                if (error_.empty()) error_ = "read: " + ec.message();
            } else {
                frames_.push_back(RelayFrame{!ws_->got_text(), boost::beast::buffers_to_string(read_buffer_.data())});
            }
            changed_.notify_all();
        }
        // A close this side started aborts the read; the close tells how it went.
        if (ec && !(closing_ && ec == asio::error::operation_aborted)) ended(ec);
        if (ec) return;
        if (read_gap_.count() == 0) return start_read();
        read_gap_timer_.expires_after(read_gap_);
        read_gap_timer_.async_wait([this, generation](error_code waited) {
            if (!waited && generation == generation_) start_read();
        });
    });
}

// Reached from a failed read and from a finished close. Whichever comes first fixes the result. A
// close frame without a code leaves close_code empty.
void ScriptedRelay::ended(const error_code& ec) {
    AgentEnd end;
    const auto code = ws_->reason().code;
    if (code != websocket::close_code::none) end.close_code = static_cast<std::uint16_t>(code);
    // A read that met the agent's close frame ends with `closed` once the
    // stream ended cleanly; a close this side started, with no error.
    if (ec && ec != websocket::error::closed) end.error = ec.message();
    const std::lock_guard lock(mutex_);
    if (end_) return;
    end_ = std::move(end);
    gone_ = true;
    changed_.notify_all();
}

// Turning reading off does not cancel a read already in flight, so one more message may still be
// recorded. Pongs also stop being noticed, because they are handled within reads.
void ScriptedRelay::set_reading(bool reading) {
    asio::post(context_, [this, reading] {
        reading_wanted_ = reading;
        if (reading && ws_) start_read();
    });
}

void ScriptedRelay::set_read_gap(std::chrono::milliseconds gap) {
    asio::post(context_, [this, gap] { read_gap_ = gap; });
}

bool ScriptedRelay::agent_gone() {
    const std::lock_guard lock(mutex_);
    return gone_ && frames_.empty();
}

std::optional<std::string> ScriptedRelay::accept_agent(std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex_);
    // A frame that arrived before the connection ended still counts; only an empty queue is a
    // failure.
    if (!changed_.wait_for(lock, timeout, [&] { return !frames_.empty() || gone_; }) || frames_.empty()) {
        ADD_FAILURE() << "the agent did not register: " << error_;
        return std::nullopt;
    }
    auto frame = std::move(frames_.front());
    frames_.pop_front();
    return frame.bytes;
}

void ScriptedRelay::write_next() {
    if (writing_ || to_write_.empty()) return;
    writing_ = true;
    // The step stays at the front while it runs, since its captures may own the bytes being
    // written. It is popped only once the write completes.
    to_write_.front().first([this, generation = generation_](error_code ec) {
        if (generation != generation_) return;
        writing_ = false;
        auto finished = std::move(to_write_.front().second);
        to_write_.pop_front();
        // A failed step does not hold up the queue; the following ones are tried as well.
        finished(!ec);
        write_next();
    });
}

bool ScriptedRelay::run_steps(std::vector<Step> steps) {
    // Shared with the callbacks, because a step may finish after this function has given up
    // waiting.
    auto written = std::make_shared<std::promise<bool>>();
    auto outcome = written->get_future();
    asio::post(context_, [this, steps = std::move(steps), written]() mutable {
        if (!ws_ || !accepted_) {
            written->set_value(false);
            return;
        }
        // Any failure fails the whole; the last step tells the rest.
        auto all_ok = std::make_shared<bool>(true);
        for (std::size_t i = 0; i < steps.size(); ++i) {
            const bool last = i + 1 == steps.size();
            // If the second of three steps fails, all_ok turns false, the third still runs, and
            // its callback then delivers false for the whole call.
            to_write_.emplace_back(std::move(steps[i]), [written, all_ok, last](bool ok) {
                *all_ok = *all_ok && ok;
                if (last) written->set_value(*all_ok);
            });
        }
        write_next();
    });
    // On a timeout the check stops before get(), which would block until the result came.
    if (outcome.wait_for(std::chrono::seconds(20)) != std::future_status::ready || !outcome.get()) {
        ADD_FAILURE() << "the relay could not send a frame";
        return false;
    }
    return true;
}

bool ScriptedRelay::send(RelayFrame frame) {
    // asio::buffer() only points at the bytes, so the completion handler holds a share of them
    // until the write is over.
    auto bytes = std::make_shared<RelayFrame>(std::move(frame));
    return run_steps({[this, bytes](std::function<void(error_code)> done) {
        ws_->binary(bytes->binary);
        ws_->async_write(asio::buffer(bytes->bytes), [bytes, done](error_code ec, std::size_t) { done(ec); });
    }});
}

bool ScriptedRelay::send_text(std::string text) { return send(RelayFrame{false, std::move(text)}); }
bool ScriptedRelay::send_binary(std::string bytes) { return send(RelayFrame{true, std::move(bytes)}); }

bool ScriptedRelay::send_ping(std::string payload) {
    return run_steps({[this, payload = std::move(payload)](std::function<void(error_code)> done) {
        // ping_data holds at most 125 bytes, the protocol's limit for a control frame.
        ws_->async_ping(websocket::ping_data(payload.data(), payload.size()), done);
    }});
}

ScriptedRelay::Step ScriptedRelay::wire_step(std::string bytes) {
    return [this, bytes = std::make_shared<std::string>(std::move(bytes))](std::function<void(error_code)> done) {
        // Between the stream's own writes, which are steps too.
        asio::async_write(ws_->next_layer(), asio::buffer(*bytes), [bytes, done](error_code ec, std::size_t) { done(ec); });
    };
}

bool ScriptedRelay::send_wire(std::string frames) { return run_steps({wire_step(std::move(frames))}); }

void ScriptedRelay::start_wire(std::string frames) {
    asio::post(context_, [this, step = wire_step(std::move(frames))]() mutable {
        if (!ws_ || !accepted_) return;
        to_write_.emplace_back(std::move(step), [](bool) {});
        write_next();
    });
}

bool ScriptedRelay::send_fragmented(std::vector<std::string> pieces, bool binary, std::optional<std::string> ping_payload) {
    std::vector<Step> steps;
    for (std::size_t i = 0; i < pieces.size(); ++i) {
        auto piece = std::make_shared<std::string>(std::move(pieces[i]));
        // Only the last piece ends the message. Three pieces with a ping become four steps: piece,
        // ping, piece, final piece. A single piece is first and final at once, and its ping
        // follows the complete message.
        const bool fin = i + 1 == pieces.size();
        steps.emplace_back([this, piece, fin, binary](std::function<void(error_code)> done) {
            ws_->binary(binary);
            ws_->async_write_some(fin, asio::buffer(*piece), [piece, done](error_code ec, std::size_t) { done(ec); });
        });
        if (i == 0 && ping_payload) {
            steps.emplace_back([this, payload = *ping_payload](std::function<void(error_code)> done) {
                ws_->async_ping(websocket::ping_data(payload.data(), payload.size()), done);
            });
        }
    }
    return run_steps(std::move(steps));
}

bool ScriptedRelay::close(std::uint16_t code) {
    return run_steps({[this, code](std::function<void(error_code)> done) {
        // Set before the close begins, so the read it aborts is not taken for the agent's end.
        // Code 0 sends a close frame without a code.
        closing_ = true;
        ws_->async_close(websocket::close_reason(code), [this, done, generation = generation_](error_code ec) {
            if (generation != generation_) return;
            ended(ec);
            // Success whatever the close returned: its error goes into AgentEnd through ended(),
            // where the test can look at it.
            done({});
        });
    }});
}

std::optional<std::string> ScriptedRelay::next_pong(std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex_);
    // Does not watch gone_, so after the connection has ended it still waits the full timeout. No
    // pong gives nullopt without recording a failure.
    if (!changed_.wait_for(lock, timeout, [&] { return !pongs_.empty(); })) return std::nullopt;
    auto payload = std::move(pongs_.front());
    pongs_.pop_front();
    return payload;
}

std::optional<AgentEnd> ScriptedRelay::agent_end(std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex_);
    if (!changed_.wait_for(lock, timeout, [&] { return end_.has_value(); })) {
        ADD_FAILURE() << "the agent's connection did not end";
        return std::nullopt;
    }
    // Returns a copy and leaves end_ set, so it can be asked for again.
    return end_;
}

std::optional<RelayFrame> ScriptedRelay::next_frame(std::chrono::milliseconds timeout) {
    // One deadline for the whole call, so skipped pings do not extend the wait.
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    std::unique_lock lock(mutex_);
    for (;;) {
        if (!changed_.wait_until(lock, deadline, [&] { return !frames_.empty() || gone_; })) return std::nullopt;
        if (frames_.empty()) return std::nullopt;
        auto frame = std::move(frames_.front());
        frames_.pop_front();
        // The agent's own text pings come at times a test cannot predict, so they are dropped; the
        // text must match exactly.
        if (!frame.binary && frame.bytes == R"({"type":"ping"})") continue;
        return frame;
    }
}

std::string ScriptedRelay::next_text(std::chrono::milliseconds timeout) {
    auto frame = next_frame(timeout);
    // The words in parentheses are not valid messages, so a comparison fails and its output says
    // why.
    if (!frame) return agent_gone() ? "(the agent's connection ended)" : "(no frame came)";
    if (frame->binary) return "(a binary frame of " + std::to_string(frame->bytes.size()) + " bytes)";
    return frame->bytes;
}

std::string wire_frame(std::uint8_t first_byte, std::string_view payload) {
    std::string frame(1, static_cast<char>(first_byte));
    const auto size = payload.size();
    if (size < 126) {
        frame += static_cast<char>(size);
    } else if (size < 65'536) {
        frame += static_cast<char>(126);
        for (const int shift : {8, 0}) frame += static_cast<char>((size >> shift) & 0xFF);
    } else {
        frame += static_cast<char>(127);
        for (int shift = 56; shift >= 0; shift -= 8) frame += static_cast<char>((size >> shift) & 0xFF);
    }
    frame += payload;
    return frame;
}

std::string binary_id(std::string_view conn_hex) {
    std::string id;
    // Two digits make one byte: "0a1f" gives 0x0a and 0x1f. A lone last digit is ignored, and a
    // pair that starts with a non-hex character makes std::stoi throw.
    for (std::size_t i = 0; i + 1 < conn_hex.size(); i += 2)
        id.push_back(static_cast<char>(std::stoi(std::string(conn_hex.substr(i, 2)), nullptr, 16)));
    return id;
}

std::string binary_frame(std::uint8_t kind, std::string_view conn_hex, std::string_view payload) {
    std::string frame(1, static_cast<char>(kind));
    frame += binary_id(conn_hex);
    frame += payload;
    return frame;
}

std::string text_payload(std::string_view type, std::string_view conn, std::string_view bytes) {
    const std::span<const std::uint8_t> raw(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
    // The JSON is joined without escaping, so type and conn must not contain quotes or
    // backslashes.
    return R"({"type":")" + std::string(type) + R"(","conn":")" + std::string(conn) + R"(","data":")" +
           encoding::base64_encode(raw) + R"("})";
}

std::optional<AgentPayload> payload_of(const RelayFrame& frame) {
    if (frame.binary) {
        // One byte of kind and 16 of id make 17. A frame of exactly that size is valid and has an
        // empty payload.
        if (frame.bytes.size() < 17) return std::nullopt;
        static constexpr const char* kinds[] = {"", "data", "udp", "voice_udp"};
        const auto kind = static_cast<unsigned char>(frame.bytes[0]);
        // Also keeps the index into kinds within range.
        if (kind < 1 || kind > 3) return std::nullopt;
        static constexpr char digits[] = "0123456789abcdef";
        std::string conn;
        for (std::size_t i = 1; i < 17; ++i) {
            const auto byte = static_cast<unsigned char>(frame.bytes[i]);
            // The high half comes first: 0xa7 becomes "a7". Lower case matches what hex_conn()
            // produces, so ids can be compared as text.
            conn += digits[byte >> 4];
            conn += digits[byte & 15];
        }
        return AgentPayload{kinds[kind], std::move(conn), frame.bytes.substr(17), true};
    }
    error_code ec;
    const auto value = boost::json::parse(frame.bytes, ec);
    if (ec || !value.is_object()) return std::nullopt;
    const auto& object = value.as_object();
    const auto* type = object.if_contains("type");
    const auto* conn = object.if_contains("conn");
    const auto* data = object.if_contains("data");
    if (!type || !conn || !data || !type->is_string() || !conn->is_string() || !data->is_string()) return std::nullopt;
    auto bytes = encoding::base64_decode_string(data->as_string());
    if (!bytes) return std::nullopt;
    return AgentPayload{std::string(type->as_string()), std::string(conn->as_string()), std::move(*bytes), false};
}

std::string next_payload(ScriptedRelay& relay) {
    auto frame = relay.next_frame();
    if (!frame) return "(no frame came)";
    auto payload = payload_of(*frame);
    if (!payload) return frame->binary ? "(an unknown binary frame)" : frame->bytes;
    return payload->type + " " + payload->conn + " " + payload->bytes + (payload->binary ? " binary" : " text");
}

std::string marker_close(ScriptedRelay& relay) {
    // The returned text is the close expected in answer to this connect. If it is the next frame a
    // test reads, the agent sent nothing else before it.
    relay.send_text(R"({"type":"connect","conn":"marker","bedrock":true})");
    return R"({"type":"close","conn":"marker"})";
}

std::string port_message(bool binary, std::optional<std::uint16_t> bedrock_port, std::optional<std::uint16_t> voice_port) {
    // port_message(true) gives {"type":"port","port":4000,"bin":1}. The fixed 4000 is what
    // start_online() waits for in the live line.
    std::string text = R"({"type":"port","port":4000)";
    if (binary) text += R"(,"bin":1)";
    if (bedrock_port) text += R"(,"bedrock_port":)" + std::to_string(*bedrock_port);
    if (voice_port) text += R"(,"voice_port":)" + std::to_string(*voice_port);
    return text + "}";
}

std::string start_online(ScriptedRelay& relay, EngineRun& run, tunnel::TunnelSettings settings,
                         tunnel::TunnelTimings timings, const std::string& answer) {
    settings.relay_urls = {relay.url()};
    run.start(std::move(settings), timings);
    // The registration has to arrive before the answer goes out. It is returned so that a test can
    // compare it with a later one; an empty string means that a step failed.
    auto registration = relay.accept_agent();
    if (!registration) return "";
    if (!relay.send_text(answer)) return "";
    run.until("Log Tunnel is live on public port 4000.");
    return *registration;
}

std::string hex_conn(std::uint64_t n) {
    // 32 digits and the terminator. hex_conn(7) is 31 zeros and a 7, which binary_id() turns into
    // the 16 bytes a binary frame needs.
    char text[33];
    std::snprintf(text, sizeof text, "%032llx", static_cast<unsigned long long>(n));
    return text;
}

}  // namespace lumenrift::engine_test
