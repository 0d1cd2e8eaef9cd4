#pragma once
// One relay of the devstack: the status endpoint, the agents' WebSocket at
// /ws, and for every registered agent its public TCP and UDP ports on its
// address (see public_port.hpp). The admin side (used by the
// service's /dev/ routes and tests) reaches registered agents by their
// registration token.

#include "net/http_server.hpp"
#include "result.hpp"
#include "runtime/executor_fwd.hpp"

#include <boost/asio/ip/address_v4.hpp>

#include <boost/json/fwd.hpp>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

namespace lumenrift::devstack {

// Public address names, shared by all relays of one devstack: a name belongs
// to at most one token.
class NameRegistry {
public:
    // True when `name` is free or already held by `token`; it is then held by
    // `token`, which gives up any other name it held.
    bool claim(const std::string& name, const std::string& token);
    // Gives up whatever `token` holds.
    void release(const std::string& token);

private:
    std::mutex mutex_;
    std::unordered_map<std::string, std::string> holder_by_name_;
    std::unordered_map<std::string, std::string> name_by_holder_;
};

struct RelayOptions {
    std::string region;                       // "in", "eu" or "la"
    std::string play_host = "127.0.0.1";
    std::shared_ptr<NameRegistry> names;     // null: the relay keeps its own
    // Where the public ports of its agents open.
    boost::asio::ip::address_v4 address = boost::asio::ip::address_v4::loopback();

    // A datagram peer with no traffic either way for this long is forgotten,
    // and the agent told with "udp_close" / "voice_udp_close".
    std::chrono::milliseconds udp_idle_timeout{60'000};
    // The agent's WebSocket is not read while more than this waits for one of
    // its players, so that a slow player slows the agent down instead of
    // filling memory...
    std::size_t player_queue_limit = 8 * 1024 * 1024;
    // ...and a player that takes none of it for this long is closed.
    std::chrono::milliseconds player_stuck_timeout{10'000};
    // While more than this waits for the agent's WebSocket, the players whose
    // own bytes waiting are over their share of it are no longer read; the
    // others are.
    std::size_t agent_backlog_limit = 8 * 1024 * 1024;
    // A datagram for the agent that waited longer than this is dropped rather
    // than sent late.
    std::chrono::milliseconds datagram_max_wait{50};
    // Off: binary frames are never agreed, as with an older relay, so agents
    // carry everything in text messages.
    bool binary_frames = true;
};

class Relay {
public:
    virtual ~Relay() = default;

    // GET /api/status (200) and the WebSocket at /ws.
    virtual HttpHandler http_handler() = 0;

    // The rank reported in "port" and "pong" ("free" until set).
    virtual void set_rank(const std::string& rank) = 0;
    // Whether "connect" carries the player's address as "ip" (on until set),
    // so that an agent can be shown a relay that leaves it out.
    virtual void set_player_addresses(bool sent) = 0;

    // One object per registered agent: {"token","port","bedrock_port"|null,
    // "voice_port"|null,"bin":bool,"players":n,"peers":n,"stalled":bool,"queued":n}.
    virtual boost::json::array agents() = 0;

    // Test hooks; each fails with a one-line message when no agent registered
    // with `token` is connected.
    virtual Status send_text(const std::string& token, std::string text) = 0;
    virtual Status send_binary(const std::string& token, std::vector<std::uint8_t> bytes) = 0;
    virtual Status close_agent(const std::string& token) = 0;
    // Stops (or resumes) reading the agent's WebSocket, its players and its
    // datagram peers: a stalled relay. What was queued is still written.
    virtual Status set_stalled(const std::string& token, bool stalled) = 0;
};

std::shared_ptr<Relay> make_relay(boost::asio::io_context& context, RelayOptions options);

}  // namespace lumenrift::devstack
