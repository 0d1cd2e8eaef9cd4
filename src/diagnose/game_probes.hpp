#pragma once
// What answers at a tunnel's local address, asked the way its game would ask:
// a TCP connection, a Minecraft Java status request, or a RakNet ping to a
// Minecraft Bedrock server. Each ends within its time limit.

#include "diagnose/bedrock_status.hpp"
#include "diagnose/java_status.hpp"

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/address.hpp>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

namespace lumenrift::diagnose {

struct LocalTarget {
    boost::asio::ip::address address;
    std::uint16_t port = 0;
};

struct ProbeOutcome {
    enum Kind {
        answered,  // it speaks the game's language (for a bare TCP probe: it accepted)
        refused,   // nothing listens there
        silent,    // no answer within the limit
        other,     // something answered, but not the game's server
        failed,    // the system could not even try
    };
    Kind kind = failed;
    std::string detail;  // other: what answered instead; failed: the system's message
    std::chrono::milliseconds took{};
};

struct JavaPing {
    ProbeOutcome outcome;
    std::optional<JavaStatus> status;  // when answered
};

struct BedrockPing {
    ProbeOutcome outcome;
    std::optional<BedrockStatus> status;  // when answered
};

boost::asio::awaitable<ProbeOutcome> probe_tcp_listener(LocalTarget target, std::chrono::milliseconds limit);
boost::asio::awaitable<JavaPing> ping_java(LocalTarget target, std::chrono::milliseconds limit);
// Pings again every `resend` until an answer or the limit: a datagram may be lost.
boost::asio::awaitable<BedrockPing> ping_bedrock(LocalTarget target, std::chrono::milliseconds limit,
                                                 std::chrono::milliseconds resend);

}  // namespace lumenrift::diagnose
