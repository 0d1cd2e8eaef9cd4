#include "devstack_options.hpp"

#include <charconv>

namespace lumenrift::devstack {

namespace {

constexpr std::string_view usage =
    "usage: lumenrift-devstack [--listen ADDRESS] [--tls DIR] [--auto-approve] [--port-base N [--only service|relays]]";

// Five ports follow the base: the service and the relays' four endpoints.
constexpr unsigned ports_used = 5;

}  // namespace

Result<DevstackOptions> parse_devstack_options(std::span<const std::string> args) {
    DevstackOptions options;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        const bool has_value = i + 1 < args.size();
        if (arg == "--auto-approve") {
            options.auto_approve = true;
        } else if (arg == "--tls" && has_value) {
            options.tls_dir = std::filesystem::path(args[++i]);
        } else if (arg == "--listen" && has_value) {
            boost::system::error_code ec;
            const auto address = boost::asio::ip::make_address_v4(args[++i], ec);
            // One address that a URL can name: not "any", and nothing that
            // reaches several hosts at once.
            if (ec || address.is_unspecified() || address.is_multicast() || address == address.broadcast())
                return fail("--listen takes one IPv4 address of this machine, like 127.0.0.1.");
            options.listen = address;
        } else if (arg == "--port-base" && has_value) {
            const std::string& text = args[++i];
            unsigned value = 0;
            const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
            if (ec != std::errc() || end != text.data() + text.size() || value == 0 || value + ports_used - 1 > 65535)
                return fail("--port-base takes a port from 1 to " + std::to_string(65535 - ports_used + 1) + ".");
            options.port_base = static_cast<std::uint16_t>(value);
        } else if (arg == "--only" && has_value && args[i + 1] == "service") {
            options.part = DevstackPart::service;
            ++i;
        } else if (arg == "--only" && has_value && args[i + 1] == "relays") {
            options.part = DevstackPart::relays;
            ++i;
        } else {
            return fail(std::string(usage));
        }
    }
    // The service names the relays' addresses without asking them: both
    // processes must agree on the ports.
    if (options.part != DevstackPart::all && !options.port_base)
        return fail("--only needs --port-base, the same for the service and the relays.");
    return options;
}

}  // namespace lumenrift::devstack
