#pragma once
// What a website tunnel definition becomes for the relay engine, or why the
// agent will not forward it. Pure: the folder, token and region come later.

#include "runner/tunnel_definition.hpp"
#include "tunnel/tunnel_settings.hpp"

#include <boost/asio/ip/address.hpp>

#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace lumenrift::runner {

// An address on this computer or a private network, written as one plain IP
// address; nothing else is forwarded to.
std::optional<boost::asio::ip::address> accepted_local_address(std::string_view text);

// Ports of well-known services that tunnels for other games do not forward.
bool is_refused_port(std::uint16_t port);

struct Refusal {
    std::string message;
};

// The engine settings without relay URLs and token, or the refusal.
std::variant<tunnel::TunnelSettings, Refusal> plan_launch(const TunnelDefinition& definition);

}  // namespace lumenrift::runner
