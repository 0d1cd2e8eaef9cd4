#pragma once
// A relay the test scripts frame by frame: a real WebSocket server on
// 127.0.0.1 (port chosen by the system) on its own thread. It takes one agent
// connection at a time, hands the test the agent's registration and every later frame
// (with a time limit), sends what the test gives it, and can stop reading the
// agent to stand for a stalled relay. Nothing is answered on its own (but
// Beast answers the agent's pings and close frame, as any server would).

#include "engine_fixture.hpp"

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/websocket/stream_fwd.hpp>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace lumenrift::engine_test {

struct RelayFrame {
    bool binary = false;
    std::string bytes;
};

// What a payload frame of the agent carries, in either framing: type "data",
// "udp" or "voice_udp"; `bytes` decoded.
struct AgentPayload {
    std::string type;
    std::string conn;
    std::string bytes;
    bool binary = false;
};

// How the agent's connection ended, as the relay saw it.
struct AgentEnd {
    std::optional<std::uint16_t> close_code;  // of the agent's close frame
    std::string error;                        // empty: both close frames, then the end of the stream
};

class ScriptedRelay {
public:
    // `receive_buffer`: the system's receive buffer of each agent connection,
    // so that a relay that stops reading lets the agent's writes fill up soon.
    explicit ScriptedRelay(std::optional<int> receive_buffer = std::nullopt);
    ScriptedRelay(const ScriptedRelay&) = delete;
    ScriptedRelay& operator=(const ScriptedRelay&) = delete;
    ~ScriptedRelay();

    std::uint16_t port() const { return port_; }
    std::string url() const;

    // Waits for the agent to connect and returns its first frame (the
    // registration); nullopt, failing the test, when none came in time.
    std::optional<std::string> accept_agent(std::chrono::milliseconds timeout = std::chrono::seconds(20));

    // Each send returns once the frame is written (false, failing the test,
    // when it could not be).
    bool send_text(std::string text);
    bool send_binary(std::string bytes);
    bool send_ping(std::string payload);
    // Frames already framed (see wire_frame), written as they are: many in
    // one write. The first returns once they are written; the second at
    // once, for an agent that may never take them all.
    bool send_wire(std::string frames);
    void start_wire(std::string frames);
    // One message in frames of `pieces`; a ping with `ping_payload` goes
    // between the first and the second piece when given.
    bool send_fragmented(std::vector<std::string> pieces, bool binary,
                         std::optional<std::string> ping_payload = std::nullopt);
    // The close handshake from this side with `code` (0: a close frame
    // without one), then the end of the stream; returns once it is over (see
    // agent_end).
    bool close(std::uint16_t code);
    // Takes the agent's connection on this port again, as a new agent.
    void listen_again();

    // The payload of the agent's next pong; nullopt when none came in time.
    std::optional<std::string> next_pong(std::chrono::milliseconds timeout = std::chrono::seconds(20));
    // Waits for the agent's connection to end; nullopt (failing the test) when it did not.
    std::optional<AgentEnd> agent_end(std::chrono::milliseconds timeout = std::chrono::seconds(20));

    // The agent's next frame other than its {"type":"ping"}; nullopt when
    // none came in time or the connection ended (no test failure: callers decide).
    std::optional<RelayFrame> next_frame(std::chrono::milliseconds timeout = std::chrono::seconds(20));
    // The next frame, which must be a text frame; its text, or a description
    // of what came instead, so that a comparison shows what went wrong.
    std::string next_text(std::chrono::milliseconds timeout = std::chrono::seconds(20));

    // Stops or resumes reading the agent's connection. A read already in
    // progress still takes its one frame.
    void set_reading(bool reading);
    // Reads one frame of the agent's, then waits `gap` before the next: a
    // relay that keeps taking bytes, slowly. Zero reads at full speed.
    void set_read_gap(std::chrono::milliseconds gap);
    // True once the agent's connection ended (after its frames were taken).
    bool agent_gone();

private:
    // One write on the stream; it calls its argument when done.
    using Step = std::function<void(std::function<void(boost::system::error_code)>)>;

    void start_accept();
    void start_read();
    void write_next();
    bool send(RelayFrame frame);
    // The step that writes `bytes` on the connection as they are.
    Step wire_step(std::string bytes);
    // Runs `steps` one after another, after what is queued; true when all succeeded.
    bool run_steps(std::vector<Step> steps);
    void ended(const boost::system::error_code& ec);

    boost::asio::io_context context_;
    boost::asio::executor_work_guard<boost::asio::io_context::executor_type> work_;
    boost::asio::ip::tcp::acceptor acceptor_;
    std::uint16_t port_ = 0;
    std::unique_ptr<boost::beast::websocket::stream<boost::asio::ip::tcp::socket>> ws_;
    // Streams of earlier agents: kept, so that their last handlers find them.
    std::vector<std::unique_ptr<boost::beast::websocket::stream<boost::asio::ip::tcp::socket>>> retired_;
    boost::beast::flat_buffer read_buffer_;

    // Touched on the relay's thread only.
    std::uint64_t generation_ = 0;  // the agent connection handlers belong to
    bool reading_wanted_ = true;
    std::chrono::milliseconds read_gap_{0};
    boost::asio::steady_timer read_gap_timer_{context_};
    bool read_in_flight_ = false;
    bool writing_ = false;
    bool closing_ = false;  // this side started the close handshake
    std::deque<std::pair<Step, std::function<void(bool)>>> to_write_;

    std::mutex mutex_;
    std::condition_variable changed_;
    bool accepted_ = false;
    bool gone_ = false;
    std::string error_;
    std::deque<RelayFrame> frames_;
    std::deque<std::string> pongs_;
    std::optional<AgentEnd> end_;

    std::thread thread_;
};

// One unmasked frame as the relay sends it: `first_byte` (FIN and opcode),
// the length, the payload.
std::string wire_frame(std::uint8_t first_byte, std::string_view payload);

// The 16 bytes named by 32 hexadecimal characters.
std::string binary_id(std::string_view conn_hex);
// kind, the binary id of `conn_hex`, then the payload.
std::string binary_frame(std::uint8_t kind, std::string_view conn_hex, std::string_view payload);
// {"type":<type>,"conn":<conn>,"data":<base64 of bytes>}
std::string text_payload(std::string_view type, std::string_view conn, std::string_view bytes);
// A payload frame of the agent in either framing; nullopt for anything else.
std::optional<AgentPayload> payload_of(const RelayFrame& frame);
// The agent's next payload frame as "<type> <conn> <bytes> <binary|text>",
// or the text of whatever came instead.
std::string next_payload(ScriptedRelay& relay);
// Sends a connect that the agent must refuse with a close at once, and
// returns that close: once it comes out, everything the agent sent before
// has come out, and everything the relay sent before has been handled.
std::string marker_close(ScriptedRelay& relay);

// {"type":"port","port":4000,"bin":1}-style answers.
std::string port_message(bool binary, std::optional<std::uint16_t> bedrock_port = std::nullopt,
                         std::optional<std::uint16_t> voice_port = std::nullopt);

// Starts `run` against `relay`, answers the registration with `answer` and
// reads the events up to "Log Tunnel is live on public port 4000.". Returns
// the registration, or "" (failing the test).
std::string start_online(ScriptedRelay& relay, EngineRun& run, tunnel::TunnelSettings settings,
                         tunnel::TunnelTimings timings, const std::string& answer);

// 32 lowercase hexadecimal characters naming `n`: a conn with a binary id.
std::string hex_conn(std::uint64_t n);

}  // namespace lumenrift::engine_test
