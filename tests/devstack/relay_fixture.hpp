#pragma once
// A relay running in-process on 127.0.0.1 (port chosen by the system), served
// by two io_context threads as in the devstack, and the agent's side of its
// WebSocket.

#include "relay/relay.hpp"
#include "support/ws_client.hpp"

#include <boost/asio/io_context.hpp>
#include <boost/json/object.hpp>

#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace lumenrift::devstack {

class RunningRelay {
public:
    explicit RunningRelay(RelayOptions options = {});
    RunningRelay(const RunningRelay&) = delete;
    RunningRelay& operator=(const RunningRelay&) = delete;
    ~RunningRelay();

    Relay* operator->() const { return relay_.get(); }
    std::uint16_t port() const { return port_; }

private:
    boost::asio::io_context context_;
    std::shared_ptr<Relay> relay_;
    std::uint16_t port_ = 0;
    std::thread threads_[2];
};

// {"type":"register","token":<token>} with `extra` members appended.
std::string registration(const std::string& token, const std::string& extra = "");

// The agent's end: its WebSocket and the relay's answer to its registration.
struct TestAgent {
    testing::WsClient ws;
    boost::json::object answer;

    // A port member of the answer ("port", "bedrock_port", "voice_port").
    std::uint16_t port(const char* key = "port") const;
};

TestAgent connect_agent(std::uint16_t relay_port, const std::string& registration_message);

// The next message as a JSON object; an empty object, failing the test, otherwise.
boost::json::object read_json(testing::WsClient& ws);
std::vector<std::string> keys_of(const boost::json::object& object);

// Player bytes and datagrams in either framing: type "data", "udp" or
// "voice_udp" as text messages, or as binary frames of kind 1, 2 or 3.
struct Payload {
    std::string type;
    std::string conn;
    std::string bytes;
};
void send_payload(testing::WsClient& ws, bool binary, const Payload& payload);
// The next message, which must be a payload in the given framing; an empty
// Payload, failing the test, otherwise.
Payload read_payload(testing::WsClient& ws, bool binary);

// The text, or the failure as text, so that a comparison shows what went wrong.
std::string got(const Result<std::string>& result);

// `size` bytes that differ from position to position, so that a lost,
// doubled or reordered chunk shows.
std::string pattern(std::size_t size, char seed = 0);

}  // namespace lumenrift::devstack
