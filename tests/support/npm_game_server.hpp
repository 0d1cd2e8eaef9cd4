#pragma once
// A Minecraft server from independent protocol libraries of the npm registry
// (tests/gameservers), run by node on 127.0.0.1 at a free port: Java from
// minecraft-protocol, Bedrock from bedrock-protocol, both in offline mode.
// It tells what its status answer (Java) or unconnected pong (Bedrock) holds,
// and stops when the object goes away.

#include "result.hpp"
#include "support/child_process.hpp"

#include <cstdint>
#include <memory>
#include <string>

namespace lumenrift::testing {

// False, with the reason, when node or the servers' npm packages are missing
// here (scripts/setup installs them): the tests that need them skip.
bool npm_game_servers_available(std::string& why);

enum class GameEdition { java, bedrock };

struct GameServerSettings {
    std::string motd = "A test server";
    std::string level = "world";  // Bedrock's second MOTD line; Java has none
    int max_players = 10;
    // A game version the library knows; empty for its default. Initialized
    // so that designated initializers may leave it out under -Wextra.
    std::string version{};
};

class NpmGameServer {
public:
    // Waits up to 60 s for it to listen (the first start after an install
    // is slow); a failure says why, with what the server wrote on stderr.
    static Result<NpmGameServer> start(GameEdition edition, const GameServerSettings& settings = {});
    ~NpmGameServer();  // closes its standard input and waits for it to end
    NpmGameServer(NpmGameServer&&) = default;
    NpmGameServer& operator=(NpmGameServer&&) = delete;

    std::uint16_t port() const { return port_; }
    // The game version's name and protocol number it reports.
    const std::string& version() const { return version_; }
    int protocol() const { return protocol_; }
    const std::string& motd() const { return motd_; }
    const std::string& level() const { return level_; }  // empty for Java
    int online() const { return online_; }
    int max() const { return max_; }

private:
    NpmGameServer() = default;

    std::unique_ptr<ChildProcess> process_;
    std::uint16_t port_ = 0;
    std::string version_;
    int protocol_ = 0;
    std::string motd_;
    std::string level_;
    int online_ = 0;
    int max_ = 0;
};

}  // namespace lumenrift::testing
