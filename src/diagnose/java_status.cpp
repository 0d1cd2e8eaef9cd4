/*
 * Builds the bytes that ask a Minecraft Java server for its status and parses the bytes that come
 * back, without touching a socket. java_status_request gives one string to send; read_java_status
 * takes everything received so far and answers NeedMore until a whole packet is there. Nothing is
 * kept between calls, so each call parses again from the first byte. Lengths are checked before
 * the bytes they cover are used, and the server's version and description pass through plain_motd
 * on their way into JavaStatus.
 */
#include "diagnose/java_status.hpp"

#include "diagnose/shown_text.hpp"
#include "encoding/hex.hpp"
#include "json/read.hpp"

#include <boost/json/array.hpp>
#include <boost/json/object.hpp>

#include <algorithm>

namespace lumenrift::diagnose {

namespace {

// A protocol version no release uses: servers answer a status request
// whatever the client's version is.
constexpr std::int32_t any_protocol = -1;
constexpr std::size_t varint_max_bytes = 5;

// Seven bits per byte, lowest first, the top bit set while more follow: 300 becomes AC 02. The
// shift is done unsigned so that a negative value ends after five bytes (-1 is FF FF FF FF 0F); a
// signed -1 shifted right would stay -1 and the loop would not end.
void append_varint(std::string& out, std::int32_t value) {
    auto bits = static_cast<std::uint32_t>(value);
    do {
        std::uint8_t byte = bits & 0x7F;
        bits >>= 7;
        if (bits) byte |= 0x80;
        out.push_back(static_cast<char>(byte));
    } while (bits);
}

void append_packet(std::string& out, const std::string& body) {
    append_varint(out, static_cast<std::int32_t>(body.size()));
    out += body;
}

struct VarInt {
    std::int32_t value = 0;
    std::size_t size = 0;  // 0: more bytes needed
    bool bad = false;      // longer than a VarInt may be
};

// Size stays 0 while the last byte still announces another, which tells the reader to wait. Five
// bytes that all announce another are bad whether or not a sixth has come: the loop catches the
// first case, the last return the second.
VarInt read_varint(std::span<const std::uint8_t> bytes) {
    std::uint32_t value = 0;
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        if (i == varint_max_bytes) return {0, 0, true};
        value |= static_cast<std::uint32_t>(bytes[i] & 0x7F) << (7 * i);
        if (!(bytes[i] & 0x80)) return {static_cast<std::int32_t>(value), i + 1, false};
    }
    return {0, 0, bytes.size() >= varint_max_bytes};
}

// What came instead of a status, for a person: the start of it as text when
// it reads as text, else its first bytes in hexadecimal.
std::string what_came(std::span<const std::uint8_t> bytes) {
    const std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    if (text.starts_with("HTTP/")) return "it answered like a web server (HTTP)";
    const auto digits = encoding::hex_lower(bytes.first(std::min<std::size_t>(bytes.size(), 8)));
    std::string hex;
    for (std::size_t at = 0; at < digits.size(); at += 2) hex += (at ? " " : "") + digits.substr(at, 2);
    return "its answer is not a Minecraft status (it began with " + hex + ")";
}

// A string is taken as it is, an object gives its text before its extra parts, an array its
// elements in order; other kinds add nothing. The depth limit bounds the recursion on what a
// server sends: levels 0 to 8 are read, deeper ones dropped.
void append_plain_text(std::string& out, const boost::json::value& component, int depth) {
    if (depth > 8) return;
    if (const auto* text = component.if_string()) {
        out.append(text->data(), text->size());
        return;
    }
    if (const auto* object = component.if_object()) {
        if (const auto text = json::string_member(*object, "text")) out += *text;
        if (const auto* extra = json::array_member(*object, "extra"))
            for (const auto& part : *extra) append_plain_text(out, part, depth + 1);
        return;
    }
    if (const auto* array = component.if_array())
        for (const auto& part : *array) append_plain_text(out, part, depth + 1);
}

// Formatting codes ("§" and one character) dropped, line breaks made spaces,
// then what any text from a server gets before it is shown (`shown_text`).
std::string plain_motd(const boost::json::value* description) {
    if (!description) return {};
    std::string raw;
    append_plain_text(raw, *description, 0);
    std::string text;
    for (std::size_t i = 0; i < raw.size();) {
        // The comparison stops at the end of raw, so a lone last byte cannot match. Of C2 A7 61 48
        // 69 the first three bytes are skipped and "Hi" remains.
        if (raw.compare(i, 2, "\xC2\xA7") == 0) {
            i += 2;
            // The code's own character, however many bytes it takes.
            if (i < raw.size()) ++i;
            while (i < raw.size() && (static_cast<unsigned char>(raw[i]) & 0xC0) == 0x80) ++i;
            continue;
        }
        text.push_back(raw[i] == '\n' || raw[i] == '\r' || raw[i] == '\t' ? ' ' : raw[i]);
        ++i;
    }
    return shown_text(text);
}

}  // namespace

std::string java_status_request(std::string_view host, std::uint16_t port) {
    std::string handshake;
    append_varint(handshake, 0x00);
    append_varint(handshake, any_protocol);
    append_varint(handshake, static_cast<std::int32_t>(host.size()));
    handshake += host;
    // High byte first: 25565 is 0x63DD and goes out as 63 DD.
    handshake.push_back(static_cast<char>(port >> 8));
    handshake.push_back(static_cast<char>(port & 0xFF));
    append_varint(handshake, 1);  // next state: status

    std::string bytes;
    append_packet(bytes, handshake);
    // The length is given because a plain "\x00" literal would convert to an empty string. Framed,
    // this packet is 01 00.
    append_packet(bytes, std::string(1, '\x00'));  // status request
    return bytes;
}

JavaReading read_java_status(std::span<const std::uint8_t> bytes) {
    const auto length = read_varint(bytes);
    // A length of at least 1 keeps body[0] valid below, and the upper bound keeps a huge claimed
    // length from being waited for. An HTTP answer passes here, since 'H' reads as length 72, and
    // fails on its second byte, which is not 0.
    if (length.bad || (length.size && (length.value < 1 || static_cast<std::size_t>(length.value) > java_status_packet_max)))
        return NotJava{what_came(bytes)};
    if (!length.size) return NeedMore{};
    const auto packet = bytes.subspan(length.size);
    if (packet.size() < static_cast<std::size_t>(length.value)) {
        // Whatever does not begin like a status packet is told at once.
        if (!packet.empty() && packet[0] != 0x00) return NotJava{what_came(bytes)};
        return NeedMore{};
    }
    const auto body = packet.first(static_cast<std::size_t>(length.value));
    if (body[0] != 0x00) return NotJava{what_came(bytes)};
    const auto text_length = read_varint(body.subspan(1));
    // The text must fill the packet exactly: in a packet of 131 bytes, the id and a two-byte text
    // length leave 128. A text length that is bad or cut off has size 0 and is turned down here
    // too.
    if (!text_length.size || text_length.value < 0 ||
        static_cast<std::size_t>(text_length.value) != body.size() - 1 - text_length.size)
        return NotJava{what_came(bytes)};
    const auto text = body.subspan(1 + text_length.size);
    const auto status = json::parse_object(std::string_view(reinterpret_cast<const char*>(text.data()), text.size()));
    if (!status) return NotJava{"its status is not valid JSON"};
    const auto* version = json::object_member(*status, "version");
    const auto name = version ? json::string_member(*version, "name") : std::nullopt;
    if (!name) return NotJava{"its status names no version"};

    JavaStatus answer;
    // The name was found above, so at() does not throw. From here on a missing number reads as 0
    // and a missing description as empty text, rather than rejecting the answer.
    answer.version = plain_motd(&version->at("name"));
    answer.protocol = json::int_member(*version, "protocol").value_or(0);
    if (const auto* players = json::object_member(*status, "players")) {
        answer.online = json::int_member(*players, "online").value_or(0);
        answer.max = json::int_member(*players, "max").value_or(0);
    }
    answer.motd = plain_motd(status->if_contains("description"));
    return answer;
}

}  // namespace lumenrift::diagnose
