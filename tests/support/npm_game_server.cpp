/*
 * Starts a Node.js game server script as a child process and waits for the JSON line in which it
 * announces its port and properties. The checked values are copied into the returned object, which
 * owns the process. Missing prerequisites, an early exit, a timeout and an unexpected announcement
 * all become failures with a text. Destruction asks the server to stop in growing steps.
 */
#include "support/npm_game_server.hpp"

#include "json/read.hpp"

#include <chrono>
#include <csignal>
#include <filesystem>
#include <map>
#include <optional>
#include <stdexcept>
#include <vector>

namespace lumenrift::testing {

namespace {

std::filesystem::path servers_folder() { return LUMENRIFT_GAMESERVERS_DIR; }

std::vector<std::string> server_arguments(GameEdition edition, const GameServerSettings& settings) {
    const bool java = edition == GameEdition::java;
    std::vector<std::string> args{(servers_folder() / (java ? "java_server.mjs" : "bedrock_server.mjs")).string(),
                                  "--motd", settings.motd, "--max-players", std::to_string(settings.max_players)};
    // The level is passed to the Bedrock script alone; an empty version is left for the script to
    // settle.
    if (!java) args.insert(args.end(), {"--level", settings.level});
    if (!settings.version.empty()) args.insert(args.end(), {"--version", settings.version});
    return args;
}

// The first whole line that starts with "{": RakNet prints lines of its own.
std::optional<std::string> announcement(const std::string& out) {
    // A line counts once its newline has arrived, so a half-written "{..." gives nothing yet and
    // is found on a later call.
    for (std::size_t start = 0, end; (end = out.find('\n', start)) != std::string::npos; start = end + 1) {
        if (out.compare(start, 1, "{") == 0) return out.substr(start, end - start);
    }
    return std::nullopt;
}

}  // namespace

// `why` is written only when the answer is false.
bool npm_game_servers_available(std::string& why) {
    if (*LUMENRIFT_NODE_LEFT_OUT) {
        why = LUMENRIFT_NODE_LEFT_OUT;
        return false;
    }
    for (const char* package : {"minecraft-protocol", "bedrock-protocol"}) {
        if (!std::filesystem::exists(servers_folder() / "node_modules" / package)) {
            why = std::string("tests/gameservers/node_modules has no ") + package + " (scripts/setup runs npm ci there)";
            return false;
        }
    }
    return true;
}

Result<NpmGameServer> NpmGameServer::start(GameEdition edition, const GameServerSettings& settings) {
    const std::string name = edition == GameEdition::java ? "the Java server" : "the Bedrock server";
    if (std::string why; !npm_game_servers_available(why)) return fail(name + " cannot run: " + why);
    // From here on, an early return destroys this object, and its destructor stops a process
    // already started.
    NpmGameServer server;
    try {
        // The input is piped because closing it is the destructor's first way to stop the server.
        server.process_ = std::make_unique<ChildProcess>(LUMENRIFT_NODE_PATH, server_arguments(edition, settings),
                                                         std::map<std::string, std::string>{},
                                                         ChildProcess::Input::piped);
    } catch (const std::runtime_error& error) {
        return fail(name + ": " + error.what());
    }
    auto& process = *server.process_;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    std::optional<std::string> line;
    while (!(line = announcement(process.out()))) {
        // This wait is both the pause between looks at the output and the check for an early exit.
        if (process.wait(std::chrono::milliseconds(50)))
            return fail(name + " ended before it listened: " + process.err());
        if (std::chrono::steady_clock::now() >= deadline)
            return fail(name + " did not listen within 60 s: " + process.err());
    }
    const auto object = json::parse_object(*line);
    // Text that is not a JSON object yields empty values here, so the one check below also covers
    // it.
    const auto field = [&](const char* key) { return object ? json::int_member(*object, key) : std::nullopt; };
    const auto text = [&](const char* key) { return object ? json::string_member(*object, key) : std::nullopt; };
    const auto port = field("port"), protocol = field("protocol"), online = field("online"), max = field("max");
    const auto version = text("version"), motd = text("motd");
    // The range must be checked before the cast: 70000 would silently become 4464 in 16 bits.
    if (!port || *port <= 0 || *port > 65535 || !protocol || !online || !max || !version || !motd)
        return fail(name + " announced something else than expected: " + *line);
    server.port_ = static_cast<std::uint16_t>(*port);
    server.version_ = *version;
    server.protocol_ = static_cast<int>(*protocol);
    server.motd_ = *motd;
    // The level may be absent and then reads as empty, unlike the fields required above.
    server.level_ = text("level").value_or("");
    server.online_ = static_cast<int>(*online);
    server.max_ = static_cast<int>(*max);
    return server;
}

NpmGameServer::~NpmGameServer() {
    if (!process_) return;  // moved from
    // The end of its input is how it is told to stop; SIGTERM when that is
    // not heard. ChildProcess kills and reaps it if neither worked.
    process_->close_input();
    // Destruction can take up to 20 s here, 10 s for each of the two requests.
    if (!process_->wait(std::chrono::seconds(10))) {
        process_->signal(SIGTERM);
        process_->wait(std::chrono::seconds(10));
    }
}

}  // namespace lumenrift::testing
