#pragma once
// Reading one text frame from the relay: parse it, check it against the rules
// for its "type", and hand back either a typed message or the reason it is
// dropped. Handling the message is the session's business, not this file's.

#include <boost/json/value.hpp>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace lumenrift::tunnel {

namespace inbound {

// Not JSON at all: dropped without a word.
struct Unparsable {};
// Breaks a rule: dropped after malformed_line(type_shown).
struct Malformed {
    std::string type_shown;  // the "type" text, or "undefined"
};
// A "type" the agent does not act on (the relay's "ping", anything newer).
struct Unknown {};

// A port the relay reported: an integer 1-65535, and whether it was written
// as a plain non-negative integer (no fraction, no exponent). Only plain ones
// are taken as public ports.
struct PortNumber {
    std::uint16_t value = 0;
    bool plain = false;
};

struct Port {
    PortNumber port;
    std::optional<PortNumber> bedrock_port;
    std::optional<PortNumber> voice_port;
    bool bin_is_plain_one = false;  // the relay agreed to binary frames
    std::optional<std::string_view> rank;
};
struct Pong {
    std::optional<std::string_view> rank;
};
struct Name {
    std::optional<std::string_view> name;
    std::optional<std::string_view> address;
};
struct Wake {};
struct Notice {
    std::optional<std::string_view> message;
    std::uint64_t seconds = 0;  // 0 unless written as a plain integer
};
struct Error {
    std::optional<std::string_view> message;
};
struct UdpError {
    std::optional<std::string_view> message;
};
struct VoiceError {
    std::optional<std::string_view> message;
};
struct NameError {
    std::optional<std::string_view> message;
};
struct ListingError {
    std::optional<std::string_view> message;
};
struct Connect {
    std::string_view conn;
    bool bedrock = false;
    std::optional<std::string_view> ip;
};
struct Data {
    std::string_view conn;
    std::string_view data;  // base64, not yet decoded
};
// "udp", or "voice_udp" when `voice`.
struct Datagram {
    std::string_view conn;
    std::string_view data;  // base64, not yet decoded
    bool voice = false;
};
struct Close {
    std::string_view conn;
};
// "udp_close", or "voice_udp_close" when `voice`.
struct DatagramClose {
    std::string_view conn;
    bool voice = false;
};

}  // namespace inbound

using RelayMessage =
    std::variant<inbound::Unparsable, inbound::Malformed, inbound::Unknown, inbound::Port, inbound::Pong,
                 inbound::Name, inbound::Wake, inbound::Notice, inbound::Error, inbound::UdpError,
                 inbound::VoiceError, inbound::NameError, inbound::ListingError, inbound::Connect, inbound::Data,
                 inbound::Datagram, inbound::Close, inbound::DatagramClose>;

// One checked frame. The texts of `message` point into `document`, which is
// kept on the heap so that they stay valid while this value is moved around;
// a payload is therefore never copied out of the parsed frame.
struct RelayInput {
    std::unique_ptr<const boost::json::value> document;
    RelayMessage message;
};

RelayInput parse_relay_text(std::string_view text);

// "Ignored malformed relay frame (type=…)."
std::string malformed_line(std::string_view type_shown);

}  // namespace lumenrift::tunnel
