/*
 * Runs a real tunnel on background threads and turns its events into plain lines that tests can
 * compare. The tunnel's work happens on the io_context threads, while the test thread polls the
 * event queue through next(); take() and until() are built on it, and describe() gives each event
 * its text. Reading consumes events, so a test has to read them in the order they come. Destroying
 * an EngineRun stops the tunnel and also checks that it leaves no work behind. The remaining
 * helpers supply settings, short timings and local addresses.
 */
#include "engine_fixture.hpp"

#include <boost/asio/ip/tcp.hpp>

#include <gtest/gtest.h>

#include <type_traits>
#include <variant>

namespace lumenrift::engine_test {

namespace {

template <class T>
std::string port_text(const std::optional<T>& port) {
    return port ? std::to_string(*port) : "none";
}

}  // namespace

std::string describe(const tunnel::TunnelEvent& event) {
    namespace ev = tunnel::event;
    // The branch is chosen at compile time for each event type. Every type in the variant needs
    // its own, because no string is returned after the last one.
    return std::visit(
        [](const auto& e) -> std::string {
            using E = std::decay_t<decltype(e)>;
            if constexpr (std::is_same_v<E, ev::State>) return "State " + e.word;
            if constexpr (std::is_same_v<E, ev::Log>) return "Log " + e.text;
            if constexpr (std::is_same_v<E, ev::RelayError>) return "RelayError " + e.text;
            if constexpr (std::is_same_v<E, ev::Online>)
                return "Online " + std::to_string(e.public_port) + " " + port_text(e.public_bedrock_port);
            if constexpr (std::is_same_v<E, ev::PlayerCount>) return "PlayerCount " + std::to_string(e.players);
            if constexpr (std::is_same_v<E, ev::Latency>) return "Latency";
            if constexpr (std::is_same_v<E, ev::Rank>) return "Rank " + e.rank.value_or("none");
            if constexpr (std::is_same_v<E, ev::VoicePort>) return "VoicePort " + port_text(e.port);
            if constexpr (std::is_same_v<E, ev::Name>) return "Name " + e.name + " " + e.address;
            if constexpr (std::is_same_v<E, ev::NameError>) return "NameError " + e.text;
            if constexpr (std::is_same_v<E, ev::ListingError>) return "ListingError " + e.text;
            if constexpr (std::is_same_v<E, ev::BedrockError>) return "BedrockError " + e.text;
            if constexpr (std::is_same_v<E, ev::VoiceError>) return "VoiceError " + e.text;
            if constexpr (std::is_same_v<E, ev::Notice>) return "Notice " + e.text + " " + std::to_string(e.seconds);
            if constexpr (std::is_same_v<E, ev::Wake>) return "Wake";
            if constexpr (std::is_same_v<E, ev::Stopped>) return "Stopped";
        },
        event);
}

tunnel::TunnelTimings quick_timings() {
    using std::chrono::milliseconds;
    // Fields not set here keep their defaults; a test that needs other limits changes the returned
    // copy.
    tunnel::TunnelTimings timings;
    timings.failover_connect_limit = milliseconds(2'000);
    timings.last_connect_limit = milliseconds(2'000);
    timings.backoff_unit = milliseconds(1);
    timings.close_limit = milliseconds(200);
    return timings;
}

// The work guard has to exist before the threads start: run() returns at once when a context has
// nothing to do, and the tunnel is started only later.
EngineRun::EngineRun() : work_(context_.get_executor()), created_(tunnel::create_tunnel()) {
    for (auto& thread : threads_) thread = std::thread([this] { context_.run(); });
}

EngineRun::~EngineRun() {
    // Everything the tunnel started must end by itself once it is stopped:
    // the io_context then runs out of work.
    tunnel::request_stop(*created_.handle);
    work_.reset();
    const auto deadline = std::chrono::steady_clock::now() + patience;
    while (!context_.stopped() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    if (!context_.stopped()) {
        ADD_FAILURE() << "the tunnel left work behind after it stopped";
        // Forces run() to return after the failure is recorded; otherwise the joins below would
        // hang on the leftover work.
        context_.stop();
    }
    for (auto& thread : threads_) thread.join();
}

void EngineRun::start(tunnel::TunnelSettings settings, tunnel::TunnelTimings timings) {
    tunnel::start_tunnel(created_.handle, std::move(settings), context_.get_executor(), timings);
}

// Polls every millisecond, since the events come from other threads. When patience runs out it
// fails the test and returns nothing, so callers can end their loops.
std::optional<std::string> EngineRun::next() {
    const auto deadline = std::chrono::steady_clock::now() + patience;
    while (std::chrono::steady_clock::now() < deadline) {
        if (auto event = created_.events.try_pop()) return describe(*event);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ADD_FAILURE() << "no event came";
    return std::nullopt;
}

std::vector<std::string> EngineRun::take(std::size_t count) {
    std::vector<std::string> lines;
    for (std::size_t i = 0; i < count; ++i) {
        auto line = next();
        // Gives up at the first missing event, so a silent tunnel costs one patience and not count
        // times as much. The shorter list then shows in the caller's comparison how far the tunnel
        // got.
        if (!line) break;
        lines.push_back(std::move(*line));
    }
    return lines;
}

// Returns the lines seen before the match and consumes the match itself, so the next read starts
// right after it. Patience applies to each event, not to the whole search.
std::vector<std::string> EngineRun::until(const std::string& line) {
    std::vector<std::string> before;
    while (auto event = next()) {
        if (*event == line) return before;
        before.push_back(std::move(*event));
    }
    ADD_FAILURE() << "never saw: " << line;
    return before;
}

tunnel::TunnelSettings settings_for(std::vector<std::string> relay_urls, std::string token) {
    tunnel::TunnelSettings settings;
    settings.relay_urls = std::move(relay_urls);
    settings.token = std::move(token);
    settings.client = "agent/2.0.0";
    return settings;
}

// The system picks a free port, and the acceptor closes when the function returns. Nothing listens
// there afterwards, so a connection attempt is refused at once and does not hang.
std::uint16_t closed_port() {
    boost::asio::io_context context;
    boost::asio::ip::tcp::acceptor acceptor(context, {boost::asio::ip::make_address("127.0.0.1"), 0});
    return acceptor.local_endpoint().port();
}

std::string ws_url(std::uint16_t port) { return "ws://127.0.0.1:" + std::to_string(port); }

}  // namespace lumenrift::engine_test
