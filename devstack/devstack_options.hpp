#pragma once

#include "result.hpp"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>

namespace lumenrift::devstack {

struct DevstackOptions {
    std::optional<std::filesystem::path> tls_dir;
    bool auto_approve = false;
    std::optional<std::uint16_t> port_base;  // service, then the relays' ports in order
};

// `lumenrift-devstack [--tls DIR] [--auto-approve] [--port-base N]`
Result<DevstackOptions> parse_devstack_options(std::span<const std::string> args);

}  // namespace lumenrift::devstack
