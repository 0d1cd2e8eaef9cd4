#pragma once
// The public address the relay gave a shared server's Bedrock side, kept per
// server in its folder's bedrock-endpoints.json so that the Geyser arguments
// can name it before the tunnel runs again.

#include <boost/json/fwd.hpp>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace lumenrift::bedrock {

struct BedrockEndpoint {
    std::string public_host;
    std::uint16_t public_port = 0;
    friend bool operator==(const BedrockEndpoint&, const BedrockEndpoint&) = default;
};

// 1-253 bytes of dot-separated labels, each 1-63 ASCII letters, digits and
// hyphens that begins and ends with a letter or digit.
bool is_dns_name(std::string_view text);

// Lowercase hex SHA-256 of the compact JSON array [server_name, device_token].
std::string endpoint_key(std::string_view server_name, std::string_view device_token);

// The file's object; missing, oversized, malformed or non-object: empty.
boost::json::object load_endpoints(const std::filesystem::path& folder);

std::optional<BedrockEndpoint> load_bedrock_endpoint(const std::filesystem::path& folder,
                                                     std::string_view server_name, std::string_view device_token);

// Nothing on success (including "already stored"), else the message for the
// user. Other servers' entries are kept.
std::optional<std::string> save_bedrock_endpoint(const std::filesystem::path& folder, std::string_view server_name,
                                                 std::string_view device_token, std::string_view host,
                                                 std::uint16_t port);

}  // namespace lumenrift::bedrock
