/*
 * Builds the ping datagram and takes a pong apart, both purely in memory. The reader checks the
 * fixed header before it uses the length stored there, cuts the text at semicolons and accepts it
 * only when the edition mark and the three numbers can be read. The server's texts pass through
 * shown_text on their way into the status.
 */
#include "diagnose/bedrock_status.hpp"

#include "diagnose/shown_text.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <string_view>

namespace lumenrift::diagnose {

namespace {

constexpr std::uint8_t unconnected_ping = 0x01;
constexpr std::uint8_t unconnected_pong = 0x1C;
// RakNet's marker of offline messages.
constexpr std::array<std::uint8_t, 16> offline_magic = {0x00, 0xFF, 0xFF, 0x00, 0xFE, 0xFE, 0xFE, 0xFE,
                                                        0xFD, 0xFD, 0xFD, 0xFD, 0x12, 0x34, 0x56, 0x78};
// id, time, server GUID, magic, text length
constexpr std::size_t pong_header = 1 + 8 + 8 + offline_magic.size() + 2;

void append_u64(std::vector<std::uint8_t>& out, std::uint64_t value) {
    // Highest byte first: 0x0102 gives six zero bytes, then 01 and 02.
    for (int shift = 56; shift >= 0; shift -= 8) out.push_back(static_cast<std::uint8_t>(value >> shift));
}

std::optional<std::int64_t> number(std::string_view text) {
    std::int64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // The whole text has to be the number: "12a" and an empty field both give nothing.
    if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

}  // namespace

std::vector<std::uint8_t> bedrock_ping(std::uint64_t time, std::uint64_t client_guid) {
    std::vector<std::uint8_t> ping{unconnected_ping};
    append_u64(ping, time);
    ping.insert(ping.end(), offline_magic.begin(), offline_magic.end());
    append_u64(ping, client_guid);
    return ping;
}

std::optional<BedrockStatus> read_bedrock_pong(std::span<const std::uint8_t> datagram) {
    if (datagram.size() < pong_header || datagram[0] != unconnected_pong) return std::nullopt;
    // 17 skips the id, the time and the server GUID: 1 + 8 + 8.
    if (!std::equal(offline_magic.begin(), offline_magic.end(), datagram.begin() + 17)) return std::nullopt;
    // Two bytes, the high one first: 0x01 0x04 stands for 260.
    const std::size_t length = (std::size_t{datagram[pong_header - 2]} << 8) | datagram[pong_header - 1];
    // The size check above keeps this subtraction from wrapping around. Bytes after the text are
    // ignored.
    if (datagram.size() - pong_header < length) return std::nullopt;
    const std::string_view text(reinterpret_cast<const char*>(datagram.data() + pong_header), length);

    // MCPE;motd;protocol;version;online;max;server id;world;game mode;…
    std::vector<std::string_view> fields;
    for (std::size_t start = 0;;) {
        const auto end = text.find(';', start);
        // A closing semicolon yields one more, empty field. An empty text yields a single empty
        // field, which the count below turns away.
        fields.push_back(text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
        if (end == std::string_view::npos) break;
        start = end + 1;
    }
    if (fields.size() < 6 || (fields[0] != "MCPE" && fields[0] != "MCEE")) return std::nullopt;
    const auto protocol = number(fields[2]), online = number(fields[4]), max = number(fields[5]);
    if (!protocol || !online || !max) return std::nullopt;
    BedrockStatus status{shown_text(fields[1]), shown_text(fields[3]), *protocol, *online, *max, {}};
    // The world is the eighth field and optional: an answer with six or seven fields is accepted
    // and leaves it empty.
    if (fields.size() > 7) status.world = shown_text(fields[7]);
    return status;
}

}  // namespace lumenrift::diagnose
