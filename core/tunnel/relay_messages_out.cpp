/*
 * Turns session values into the JSON text frames for the relay, by appending fixed JSON pieces and
 * values to a string. Frames that carry a connection id or a name go through two shared helpers,
 * while registration is assembled piece by piece from flags taken out of the settings. Nothing
 * here keeps state or sends anything; the caller queues the returned string.
 */
#include "tunnel/relay_messages_out.hpp"

#include "encoding/base64.hpp"
#include "json/quoted.hpp"

namespace lumenrift::tunnel {

namespace {

// {"type":"<type>","conn":<conn>,"data":"<base64>"} in one allocation.
std::string conn_data_message(std::string_view type, std::string_view conn, std::span<const std::uint8_t> bytes) {
    constexpr std::string_view open = R"({"type":")";
    constexpr std::string_view before_conn = R"(","conn":)";
    constexpr std::string_view before_data = R"(,"data":")";
    constexpr std::string_view close = R"("})";
    std::string out;
    // Counts every piece before appending: type "data", conn "c" and 3 payload bytes give
    // 9+4+9+3+9+4+2 = 40 characters. A piece added below must be counted here too.
    out.reserve(open.size() + type.size() + before_conn.size() + json::quoted_size(conn) + before_data.size() +
                encoding::base64_encoded_size(bytes.size()) + close.size());
    out += open;
    out += type;
    out += before_conn;
    json::append_quoted(out, conn);
    out += before_data;
    encoding::base64_append(out, bytes);
    out += close;
    return out;
}

// {"type":"<type>","<key>":<value>}
std::string one_text_message(std::string_view type, std::string_view key, std::string_view value) {
    std::string out;
    // The fixed punctuation takes 15 characters, so 16 covers it. Type and key are appended
    // unescaped and must be plain literals; only the value is quoted.
    out.reserve(type.size() + key.size() + json::quoted_size(value) + 16);
    out += R"({"type":")";
    out += type;
    out += R"(",")";
    out += key;
    out += R"(":)";
    json::append_quoted(out, value);
    out += '}';
    return out;
}

}  // namespace

// The result holds views into the settings, which must outlive it.
RegisterFlags register_flags_of(const TunnelSettings& settings) {
    RegisterFlags flags;
    flags.token = settings.token;
    if (settings.client) flags.client = *settings.client;
    flags.udp = settings.local_udp_port.has_value();
    flags.bedrock = settings.local_bedrock_port.has_value();
    // Without a local voice port, voice_auto has no effect and no voice is requested.
    if (settings.local_voice_port)
        flags.voice = settings.voice_auto ? VoiceRequest::voice_auto : VoiceRequest::voice;
    return flags;
}

// Options that are off are left out, not sent as false: token "t" with only udp gives
// {"type":"register","token":"t","bin":1,"udp":true}. Token and bin are unconditional, so each
// later piece can start with its comma.
std::string register_message(const RegisterFlags& flags) {
    std::string out = R"({"type":"register","token":)";
    json::append_quoted(out, flags.token);
    out += R"(,"bin":1)";
    if (flags.client) {
        out += R"(,"client":)";
        json::append_quoted(out, *flags.client);
    }
    if (flags.udp) out += R"(,"udp":true)";
    if (flags.bedrock) out += R"(,"bedrock":true)";
    if (flags.voice == VoiceRequest::voice) out += R"(,"voice":true)";
    if (flags.voice == VoiceRequest::voice_auto) out += R"(,"voice_auto":true)";
    out += '}';
    return out;
}

std::string ping_message() { return R"({"type":"ping"})"; }

std::string data_message(std::string_view conn, std::span<const std::uint8_t> bytes) {
    return conn_data_message("data", conn, bytes);
}

std::string datagram_message(std::string_view conn, std::span<const std::uint8_t> datagram, bool voice) {
    return conn_data_message(voice ? "voice_udp" : "udp", conn, datagram);
}

std::string close_message(std::string_view conn) { return one_text_message("close", "conn", conn); }

std::string datagram_close_message(std::string_view conn, bool voice) {
    return one_text_message(voice ? "voice_udp_close" : "udp_close", "conn", conn);
}

std::string claim_name_message(std::string_view name) { return one_text_message("claim_name", "name", name); }

std::string release_name_message() { return R"({"type":"release_name"})"; }

}  // namespace lumenrift::tunnel
