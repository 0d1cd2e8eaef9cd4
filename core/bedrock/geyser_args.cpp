#include "bedrock/geyser_args.hpp"

#include "encoding/ip_address_text.hpp"
#include "encoding/unicode_space.hpp"
#include "encoding/utf8.hpp"

#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

namespace lumenrift::bedrock {

namespace {

constexpr std::string_view bad_host = "Invalid Bedrock public host.";

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Whether `text` (valid UTF-8) holds a character with the White_Space property.
bool contains_unicode_space(std::string_view text) {
    for (std::size_t i = 0; i < text.size();) {
        const auto lead = static_cast<unsigned char>(text[i]);
        const std::size_t length = lead < 0x80 ? 1 : lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : 2;
        char32_t c = length == 1 ? lead : length == 2 ? lead & 0x1F : length == 3 ? lead & 0x0F : lead & 0x07;
        for (std::size_t k = 1; k < length; ++k) c = c << 6 | (static_cast<unsigned char>(text[i + k]) & 0x3F);
        if (encoding::is_unicode_space(c)) return true;
        i += length;
    }
    return false;
}

bool is_ipv6(std::string_view text) { return encoding::parse_ipv6_text(text).has_value(); }

bool is_ipv4(std::string_view text) { return encoding::parse_ipv4_text(text).has_value(); }

// The parts of `text` between dots; an empty text is one empty part.
std::vector<std::string_view> dot_parts(std::string_view text) {
    std::vector<std::string_view> parts;
    std::size_t from = 0;
    while (true) {
        const std::size_t dot = text.find('.', from);
        parts.push_back(text.substr(from, dot == std::string_view::npos ? std::string_view::npos : dot - from));
        if (dot == std::string_view::npos) return parts;
        from = dot + 1;
    }
}

// A host name Geyser may advertise. Four all-digit parts that did not read as
// an IPv4 address (999.1.1.1) would be taken for a broken address, so they
// are refused rather than advertised as a name.
bool is_advertisable_name(std::string_view host) {
    const auto parts = dot_parts(host);
    const bool all_digit_parts = std::all_of(parts.begin(), parts.end(), [](std::string_view part) {
        return !part.empty() && std::all_of(part.begin(), part.end(), is_digit);
    });
    if (parts.size() == 4 && all_digit_parts) return false;

    std::string_view name = host;
    while (name.ends_with('.')) name.remove_suffix(1);
    return is_dns_name(name);
}

// The address as Geyser wants it: IPv6 in brackets, anything else as given.
std::optional<std::string> advertised_address(std::string_view host) {
    if (host.empty() || host.size() > 253 || host.find('%') != std::string_view::npos) return std::nullopt;
    if (!encoding::is_valid_utf8(host) || contains_unicode_space(host)) return std::nullopt;

    const bool bracketed = host.size() >= 2 && host.front() == '[' && host.back() == ']';
    const std::string_view inner = bracketed ? host.substr(1, host.size() - 2) : host;
    if (is_ipv6(inner)) return "[" + std::string(inner) + "]";
    if (is_ipv4(host)) return std::string(host);
    if (is_advertisable_name(host)) return std::string(host);
    return std::nullopt;
}

}  // namespace

Result<std::vector<std::string>> geyser_launch_args(std::uint16_t local_port,
                                                    const std::optional<BedrockEndpoint>& endpoint) {
    if (local_port == 0) return fail("Invalid Bedrock local port (expected 1-65535).");
    // Bedrock datagrams, signaling and WebRTC all reach the local server on
    // the one port the tunnel forwards them to.
    const std::string port = std::to_string(local_port);
    std::vector<std::string> args{
        "-DgeyserTransport=nethernet",      "-DgeyserUdpAddress=0.0.0.0",
        "-DgeyserUdpPort=" + port,          "-DgeyserSignalingPort=" + port,
        "-DgeyserWebrtcPort=" + port,       "-DgeyserSignalingMode=builtin",
    };
    if (!endpoint) return args;

    if (endpoint->public_port == 0) return fail("Invalid Bedrock public port (expected 1-65535).");
    const auto address = advertised_address(endpoint->public_host);
    if (!address) return fail(std::string(bad_host));
    args.push_back("-DgeyserAdvertiseAddresses=" + *address + ":" + std::to_string(endpoint->public_port));
    return args;
}

}  // namespace lumenrift::bedrock
