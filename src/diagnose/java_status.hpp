#pragma once
// The Minecraft Java status exchange, as bytes: what a client sends to ask a
// server for its status (a handshake with next state 1, then the status
// request) and how the server's answer (one packet holding a JSON text) is
// read. Pure: the network is elsewhere.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>

namespace lumenrift::diagnose {

// The largest status packet read: a JSON text of 32,767 characters of up to
// four bytes each, with its length and the packet id.
inline constexpr std::size_t java_status_packet_max = 32'767 * 4 + 10;

// Handshake and status request, ready to write. `host` and `port` are what
// the client says it connected to.
std::string java_status_request(std::string_view host, std::uint16_t port);

struct JavaStatus {
    std::string version;  // the version text the server shows, e.g. "Paper 1.21.4"
    std::int64_t protocol = 0;
    std::int64_t online = 0;
    std::int64_t max = 0;
    std::string motd;  // the description as plain text
};

// How far the bytes read so far go.
struct NeedMore {};
struct NotJava {
    std::string why;  // one line: what came instead
};
using JavaReading = std::variant<NeedMore, JavaStatus, NotJava>;

// Reads the server's answer from the start of `bytes` (everything received so
// far).
JavaReading read_java_status(std::span<const std::uint8_t> bytes);

}  // namespace lumenrift::diagnose
