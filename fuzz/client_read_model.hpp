#pragma once
// What the devstack's reads of a client's stream must give, and what it must
// write back meanwhile: a pong for every ping at once, its close answered
// with the client's code, and its own close after a frame it refused.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace lumenrift::fuzz {

// How the reading ends. `eof_or_protocol`: the stream ended inside a header
// that already broke a rule.
enum class ClientEnd { protocol, closed, too_big, bad_payload, eof, eof_or_protocol };

struct ClientMessage {
    bool binary = false;
    std::string bytes;
};

struct ClientReads {
    std::vector<ClientMessage> messages;  // before the end
    ClientEnd end = ClientEnd::eof;
    std::vector<std::string> pongs;  // the payloads of the pings, in order
    std::string close_echo;          // for `closed`: what the answer carries
};

// `stream`: every byte the client sends after its upgrade request, then its end.
ClientReads expected_client_reads(std::string_view stream, std::size_t message_max);

}  // namespace lumenrift::fuzz
