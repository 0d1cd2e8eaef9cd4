#include "engine_fixture.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>

#include <gtest/gtest.h>

#include <algorithm>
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

EngineRun::EngineRun() : created_(tunnel::create_tunnel()), events_(std::move(created_.events)) {}

EngineRun::~EngineRun() {
    tunnel::request_stop(*created_.handle);
    end_contexts();
}

void EngineRun::start(tunnel::TunnelSettings settings, tunnel::TunnelTimings timings) {
    // A tunnel started again on the same handle gets contexts of its own once
    // the last run's work has ended.
    end_contexts();
    // The program's arrangement: the tunnel takes one of the contexts, each
    // run by one thread, as its only thread of control.
    contexts_.emplace(2);
    run_ = boost::asio::co_spawn(contexts_->placer().next(),
                                 tunnel::run_tunnel(created_.handle, std::move(settings), timings),
                                 boost::asio::use_future);
    first_work_.emplace(contexts_->first().get_executor());
    contexts_->start_threads();
    first_thread_ = std::thread([&first = contexts_->first()] { first.run(); });
}

void EngineRun::end_contexts() {
    if (!contexts_) return;
    if (run_.valid() && run_.wait_for(patience) != std::future_status::ready) ADD_FAILURE() << "the tunnel's run never ended";
    // Everything the tunnel started must end by itself once it is stopped:
    // the contexts then run out of work.
    first_work_.reset();
    auto& first = contexts_->first();
    const auto deadline = std::chrono::steady_clock::now() + patience;
    while (!first.stopped() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    const bool first_ended = first.stopped();
    first.stop();
    first_thread_.join();
    const auto left = std::max(std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()),
                               std::chrono::milliseconds(0));
    if (!contexts_->finish(left) || !first_ended)
        ADD_FAILURE() << "the tunnel left work behind after it stopped";
    contexts_.reset();
}

std::optional<std::string> EngineRun::next() {
    auto event = events_.pop_within(patience);
    if (!event) {
        ADD_FAILURE() << "no event came: " << event.error();
        return std::nullopt;
    }
    if (!*event) {
        ADD_FAILURE() << "the tunnel's events ended";
        return std::nullopt;
    }
    return describe(**event);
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

std::string ws_url(std::uint16_t port) { return "ws://127.0.0.1:" + std::to_string(port); }

}  // namespace lumenrift::engine_test
