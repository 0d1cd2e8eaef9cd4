/*
 * Turns command-line words into a TunnelOptions in two passes. The first only collects what was
 * given and checks what an option can tell by itself: that it is known, has a value and, for a
 * port, that the value is one. The second applies the rules between options, fills in the result
 * and returns at the first failure. The server name is checked there because the working folder is
 * later built from it.
 */
#include "share/tunnel_options.hpp"

#include "regions/region_codes.hpp"
#include "share/port_text.hpp"
#include "state/state_path.hpp"

#include <algorithm>
#include <string_view>

namespace lumenrift::share {

namespace {

// The ranges are compared by hand, so the locale has no say in the answer. Dots and slashes fail,
// which matters because the name becomes a folder name.
bool is_server_name(std::string_view name) {
    return !name.empty() && name.size() <= 64 && std::all_of(name.begin(), name.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
    });
}

// What the walk over the arguments collected, before the rules that relate
// the options to each other.
struct Given {
    // An empty optional means the option was not given, which the second pass must tell apart from
    // a given value. A repeated option overwrites the earlier one.
    std::optional<std::string> server;
    std::optional<std::uint16_t> port;
    std::optional<std::uint16_t> bedrock_port;
    bool bedrock_server = false;
    std::optional<std::string> region;
    std::optional<std::uint16_t> voice_port;
    bool primary = false;
    std::optional<std::string> protocol;
    std::optional<std::string> proxy_protocol;
};

Result<Given> walk(std::span<const std::string> args) {
    Given given;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& option = args[i];
        // The chain below sets one of these two to the field that takes the next argument. Flags
        // take no value and skip the rest with continue.
        std::optional<std::string>* text_value = nullptr;
        std::optional<std::uint16_t>* port_value = nullptr;
        if (option == "--server") {
            text_value = &given.server;
        } else if (option == "--port") {
            port_value = &given.port;
        } else if (option == "--bedrock-port") {
            port_value = &given.bedrock_port;
        } else if (option == "--bedrock-server") {
            given.bedrock_server = true;
            continue;
        } else if (option == "--region") {
            text_value = &given.region;
        } else if (option == "--voice-port") {
            port_value = &given.voice_port;
        } else if (option == "--primary") {
            given.primary = true;
            continue;
        } else if (option == "--protocol") {
            text_value = &given.protocol;
        } else if (option == "--proxy-protocol") {
            text_value = &given.proxy_protocol;
        } else {
            return fail("unknown option " + option);
        }

        if (i + 1 == args.size()) return fail(option + " needs a value");
        // Stepping i here keeps the loop from reading the value as an option of its own.
        const std::string& value = args[++i];
        if (text_value != nullptr) {
            *text_value = value;
            continue;
        }
        // 0 is refused even if it parses, because a tcp_port of 0 means no TCP in the result.
        const auto port = parse_port_text(value);
        if (!port || *port == 0) return fail(value + " is not a port");
        *port_value = *port;
    }
    return given;
}

}  // namespace

Result<TunnelOptions> parse_tunnel_options(std::span<const std::string> args) {
    auto walked = walk(args);
    if (!walked) return walked.failure();
    const Given& given = *walked;

    if (!given.server) return fail("--server <name> is needed");
    if (!is_server_name(*given.server))
        return fail("the server name may only use letters, digits, - and _ (64 at most)");
    if (!given.port) return fail("--port <number> is needed");

    TunnelOptions options;
    options.server = *given.server;
    const std::uint16_t port = *given.port;
    // Without --protocol the share is a Minecraft server. For example, --port 25565 --bedrock-port
    // 19132 gives TCP 25565 and UDP 19132, while --port 19132 --bedrock-server gives 19132 for
    // both and leaves minecraft_java false.
    if (!given.protocol) {
        options.minecraft_java = !given.bedrock_server;
        options.tcp_port = port;
        // A Bedrock server answers Bedrock players on its own port; a
        // Bedrock port given with it means nothing.
        if (given.bedrock_server) {
            options.udp_port = port;
        } else if (given.bedrock_port) {
            options.udp_port = *given.bedrock_port;
            options.bedrock_port_given = true;
        }
    } else {
        if (given.bedrock_server || given.bedrock_port)
            return fail("--protocol is for forwarding any game: leave out the Bedrock options");
        options.minecraft_java = false;
        const std::string& protocol = *given.protocol;
        if (protocol == "tcp") {
            options.tcp_port = port;
        } else if (protocol == "udp") {
            // tcp_port keeps its default of 0 here, so nothing is shared over TCP.
            options.udp_port = port;
        } else if (protocol == "both") {
            options.tcp_port = port;
            options.udp_port = port;
        } else {
            return fail(protocol + " is not a protocol: use tcp, udp or both");
        }
    }

    // When the option is left out, the default "auto" of TunnelOptions stays in place.
    if (given.region) {
        if (*given.region != "auto" && !regions::is_region_code(*given.region))
            return fail(*given.region + " is not a region: use auto, in, eu or la");
        options.region = *given.region;
    }
    if (given.proxy_protocol) {
        const auto version = tunnel::proxy_protocol_named(*given.proxy_protocol);
        if (!version) return fail(*given.proxy_protocol + " is not a PROXY protocol version: use v1 or v2");
        options.proxy_protocol = *version;
    }
    options.voice_port = given.voice_port;
    options.primary = given.primary;
    return options;
}

std::filesystem::path working_folder(const std::filesystem::path& data_folder, const TunnelOptions& options) {
    return options.primary ? data_folder : state::shared_folder(data_folder, options.server);
}

}  // namespace lumenrift::share
