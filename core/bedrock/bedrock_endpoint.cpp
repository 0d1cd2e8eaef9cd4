/*
 * Keeps one JSON object per folder, in which a server's host and port sit under a hash of its name
 * and device token. Loading one endpoint goes through valid_entry, which applies the same host and
 * port rules as saving, so an entry edited into something unusable reads as absent. Saving loads
 * the whole object, replaces the one entry and writes everything back, which is how the other
 * entries survive.
 */
#include "bedrock/bedrock_endpoint.hpp"

#include "encoding/hex.hpp"
#include "encoding/sha256.hpp"
#include "json/layout.hpp"
#include "json/quoted.hpp"
#include "json/read.hpp"
#include "platform/platform.hpp"
#include "state/atomic_write.hpp"
#include "state/state_path.hpp"

#include <boost/json/value.hpp>

namespace lumenrift::bedrock {

namespace {

constexpr std::string_view host_member = "publicHost";
constexpr std::string_view port_member = "publicPort";

bool is_letter_or_digit(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }

bool is_dns_label(std::string_view label) {
    if (label.empty() || label.size() > 63) return false;
    // The ends are checked first, so the loop below can allow hyphens anywhere: "a-b" passes, "-a"
    // and "a-" do not.
    if (!is_letter_or_digit(label.front()) || !is_letter_or_digit(label.back())) return false;
    for (const char c : label) {
        if (!is_letter_or_digit(c) && c != '-') return false;
    }
    return true;
}

// The stored endpoint under `key`, when the entry is one a save could have
// written: anything else counts as no endpoint.
std::optional<BedrockEndpoint> valid_entry(const boost::json::object& endpoints, std::string_view key) {
    const auto* entry = json::object_member(endpoints, key);
    if (entry == nullptr) return std::nullopt;
    const auto host = json::string_member(*entry, host_member);
    const auto port = json::uint_member(*entry, port_member);
    // The range is checked before the cast to 16 bits, where 65536 would wrap to 0.
    if (!host || !is_dns_name(*host) || !port || *port < 1 || *port > 65535) return std::nullopt;
    return BedrockEndpoint{std::string(*host), static_cast<std::uint16_t>(*port)};
}

std::filesystem::path endpoints_path(const std::filesystem::path& folder) {
    return state::state_path(folder, state::bedrock_endpoints_file);
}

}  // namespace

bool is_dns_name(std::string_view text) {
    if (text.empty() || text.size() > 253) return false;
    std::size_t from = 0;
    while (true) {
        // For "a.b" the labels are "a" and then, from index 2, "b". A trailing dot, as in "a.",
        // leaves an empty last label and is refused, and so are two dots in a row.
        const std::size_t dot = text.find('.', from);
        if (!is_dns_label(text.substr(from, dot == std::string_view::npos ? std::string_view::npos : dot - from)))
            return false;
        if (dot == std::string_view::npos) return true;
        from = dot + 1;
    }
}

std::string endpoint_key(std::string_view server_name, std::string_view device_token) {
    // Quoting each text keeps the border between them clear: ("a,b", "c") and ("a", "b,c") give
    // different arrays. Stored entries are found by the hash of this exact text, so a change to
    // its form would orphan them.
    std::string array = "[";
    json::append_quoted(array, server_name);
    array += ',';
    json::append_quoted(array, device_token);
    array += ']';
    return encoding::hex_lower(encoding::sha256(array));
}

boost::json::object load_endpoints(const std::filesystem::path& folder) {
    const auto read = platform::read_file(endpoints_path(folder), state::state_file_limit);
    if (!read.ok()) return {};
    auto parsed = json::parse_object(std::string_view(reinterpret_cast<const char*>(read.bytes.data()), read.bytes.size()));
    if (!parsed) return {};
    return std::move(*parsed);
}

std::optional<BedrockEndpoint> load_bedrock_endpoint(const std::filesystem::path& folder, std::string_view server_name,
                                                     std::string_view device_token) {
    return valid_entry(load_endpoints(folder), endpoint_key(server_name, device_token));
}

std::optional<std::string> save_bedrock_endpoint(const std::filesystem::path& folder, std::string_view server_name,
                                                 std::string_view device_token, std::string_view host,
                                                 std::uint16_t port) {
    // A 16-bit port cannot exceed 65535, so only 0 is left to refuse.
    if (!is_dns_name(host) || port == 0) return "Invalid Bedrock address from relay.";
    auto endpoints = load_endpoints(folder);
    const std::string key = endpoint_key(server_name, device_token);
    // The relay repeats the address on every reconnect; an unchanged file is
    // left alone.
    if (valid_entry(endpoints, key) == BedrockEndpoint{std::string(host), port}) return std::nullopt;

    boost::json::object entry;
    entry[host_member] = host;
    entry[port_member] = port;
    endpoints[key] = std::move(entry);
    if (auto written = state::atomic_write(endpoints_path(folder), json::to_indented(endpoints)); !written)
        return written.error();
    return std::nullopt;
}

}  // namespace lumenrift::bedrock
