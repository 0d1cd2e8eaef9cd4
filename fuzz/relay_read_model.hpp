#pragma once
// What the agent's reads of a relay's stream must give, from the protocol's
// rules and the agent's own choices: a ping inside a message is answered
// after it (only the latest), a message is at most `message_max` bytes, a
// close answers with the relay's code, and the stream's end is a close.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace lumenrift::fuzz {

// `closed_or_failed`: the stream ended inside a header that already broke a
// rule, which a reader may refuse or take as the end.
enum class RelayRead { text, binary, ping, closed, failed, closed_or_failed };

struct ExpectedRelayRead {
    RelayRead kind = RelayRead::closed;
    std::string bytes;  // the message, or the ping's payload
};

struct RelayReads {
    // One entry a read; the last one ends the reading.
    std::vector<ExpectedRelayRead> reads;
    std::string close_answer;  // the payload of the agent's close frame
};

// `stream`: every byte the relay sends after its answer, then its end.
RelayReads expected_relay_reads(std::string_view stream, std::size_t message_max);

}  // namespace lumenrift::fuzz
