#pragma once

#include "result.hpp"

#include <boost/asio/ip/address_v4.hpp>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>

namespace lumenrift::devstack {

// Which part of the devstack this process runs. Run apart (both with the same
// --port-base), the relays can be killed and started again while the service
// keeps its links, agents and tunnels.
enum class DevstackPart { all, service, relays };

struct DevstackOptions {
    std::optional<std::filesystem::path> tls_dir;
    bool auto_approve = false;
    std::optional<std::uint16_t> port_base;  // service, then the relays' ports in order
    DevstackPart part = DevstackPart::all;
    // Where the service, the relays and the players' ports listen, and so the
    // address every URL handed out names: another network namespace reaches
    // the devstack only on an address of a device other than lo.
    boost::asio::ip::address_v4 listen = boost::asio::ip::address_v4::loopback();
};

// `lumenrift-devstack [--listen ADDRESS] [--tls DIR] [--auto-approve] [--port-base N [--only service|relays]]`
Result<DevstackOptions> parse_devstack_options(std::span<const std::string> args);

}  // namespace lumenrift::devstack
