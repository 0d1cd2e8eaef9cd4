/*
 * Builds each message as a string and keeps no state, so the functions can be called in any order.
 * The short ones go through a JSON object, which escapes their text and writes members in the
 * order they were inserted. Payloads skip that object and are appended straight into the result.
 */
#include "relay/relay_messages.hpp"

#include "encoding/base64.hpp"
#include "json/layout.hpp"

#include <boost/json/object.hpp>

namespace lumenrift::devstack {

std::string port_message(const PortAnswer& answer) {
    // Optional members are left out instead of sent as null. With port 25565, rank "free" and
    // nothing else set, the result is {"type":"port","port":25565,"rank":"free"}.
    boost::json::object message{{"type", "port"}, {"port", answer.port}};
    if (answer.bedrock_port) message["bedrock_port"] = *answer.bedrock_port;
    if (answer.voice_port) message["voice_port"] = *answer.voice_port;
    if (answer.binary_frames) message["bin"] = 1;
    message["rank"] = answer.rank;
    return json::to_compact(message);
}

std::string pong_message(std::string_view rank) { return json::to_compact(boost::json::object{{"type", "pong"}, {"rank", rank}}); }

std::string connect_message(std::string_view conn, bool bedrock, std::optional<std::string_view> ip) {
    boost::json::object message{{"type", "connect"}, {"conn", conn}};
    if (bedrock) message["bedrock"] = true;
    if (ip) message["ip"] = *ip;
    return json::to_compact(message);
}

std::string conn_message(std::string_view type, std::string_view conn) {
    return json::to_compact(boost::json::object{{"type", type}, {"conn", conn}});
}

// Built by hand in one buffer: it carries every byte of text-framed traffic,
// and neither the type, the conn (hexadecimal) nor base64 ever needs escaping.
std::string payload_message(std::string_view type, std::string_view conn, std::span<const std::uint8_t> bytes) {
    std::string message;
    // The fixed text takes 9 + 10 + 10 + 2 = 31 characters, so 34 covers it and the buffer is not
    // reallocated while the base64 is appended.
    message.reserve(34 + type.size() + conn.size() + encoding::base64_encoded_size(bytes.size()));
    message.append(R"({"type":")").append(type).append(R"(","conn":")").append(conn).append(R"(","data":")");
    encoding::base64_append(message, bytes);
    message.append(R"("})");
    return message;
}

std::string name_message(std::string_view name, std::string_view address) {
    return json::to_compact(boost::json::object{{"type", "name"}, {"name", name}, {"address", address}});
}

std::string refusal_message(std::string_view type, std::string_view message) {
    return json::to_compact(boost::json::object{{"type", type}, {"message", message}});
}

}  // namespace lumenrift::devstack
