/*
 * Converts connection ids between 32 characters of text and 16 bytes, and builds and parses the
 * frames that carry those bytes. Parsing turns the id back into the text that binary_id_of
 * accepts, so both directions name a connection alike. No state is kept between calls.
 */
#include "net/binary_frame.hpp"

#include <cstring>

namespace lumenrift::net {

namespace {

constexpr char hex_digits[] = "0123456789abcdef";

// The value of a lowercase hexadecimal digit, or -1.
int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

// Reads 16 bytes and writes 32 characters without a terminator, high half first: 0xaf becomes 'a',
// then 'f'.
void write_conn(const std::uint8_t* id, char* out) {
    for (std::size_t i = 0; i < 16; ++i) {
        out[2 * i] = hex_digits[id[i] >> 4];
        out[2 * i + 1] = hex_digits[id[i] & 15];
    }
}

}  // namespace

std::optional<BinaryId> binary_id_of(std::string_view conn) {
    if (conn.size() != 32) return std::nullopt;
    BinaryId id{};
    for (std::size_t i = 0; i < id.size(); ++i) {
        const int high = hex_value(conn[2 * i]);
        const int low = hex_value(conn[2 * i + 1]);
        // Uppercase digits are refused too, so conn_of gives back exactly the text that was
        // accepted.
        if (high < 0 || low < 0) return std::nullopt;
        id[i] = static_cast<std::uint8_t>(high << 4 | low);
    }
    return id;
}

std::string conn_of(const BinaryId& id) {
    std::string conn(32, '\0');
    write_conn(id.data(), conn.data());
    return conn;
}

std::vector<std::uint8_t> build_binary_frame(std::uint8_t kind, const BinaryId& id, std::span<const std::uint8_t> payload) {
    std::vector<std::uint8_t> frame;
    frame.reserve(binary_header_size + payload.size());
    frame.push_back(kind);
    frame.insert(frame.end(), id.begin(), id.end());
    frame.insert(frame.end(), payload.begin(), payload.end());
    return frame;
}

void write_binary_header(char* frame, std::uint8_t kind, const BinaryId& id) {
    frame[0] = static_cast<char>(kind);
    std::memcpy(frame + 1, id.data(), id.size());
}

BinaryInput parse_binary_frame(std::span<const std::uint8_t> message) {
    // Makes the reads of the kind and the id below stay in range; a message of exactly 17 bytes
    // passes and has an empty payload.
    if (message.size() < binary_header_size) return BinaryRejected{binary_bad_header};
    const std::uint8_t kind = message[0];
    if (kind != binary_kind_player_data && kind != binary_kind_datagram && kind != binary_kind_voice_datagram)
        return BinaryRejected{binary_bad_header};
    BinaryFrame frame;
    frame.kind = kind;
    write_conn(message.data() + 1, frame.conn_text.data());
    frame.payload = message.subspan(binary_header_size);
    return frame;
}

}  // namespace lumenrift::net
