#include "runner/sync_loop.hpp"

#include "runner/tunnel_definition.hpp"
#include "runtime/blocking_pool.hpp"
#include "share/event_stream.hpp"

#include <boost/asio/redirect_error.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace lumenrift::runner {

namespace {

bool unreserved(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
           c == '_' || c == '~';
}

}  // namespace

// Percent-encodes the revision so that it cannot break the query: "a b/1" becomes "a%20b%2F1".
std::string sync_path(std::string_view revision) {
    constexpr char hex[] = "0123456789ABCDEF";
    std::string path = "/api/agent/sync?revision=";
    for (const char c : revision) {
        if (unreserved(c)) {
            path += c;
        } else {
            // char can be signed; without the cast a byte such as 0xE9 would give a negative index
            // into hex.
            const auto byte = static_cast<unsigned char>(c);
            path += '%';
            path += hex[byte >> 4];
            path += hex[byte & 0x0F];
        }
    }
    path += "&version=2.0.0";
    return path;
}

boost::asio::awaitable<void> run_sync_loop(SyncRequest request, boost::asio::thread_pool& pool,
                                           std::shared_ptr<SyncControl> control, QueueSender<RunnerMessage> inbox,
                                           SyncTimings timings) {
    namespace asio = boost::asio;
    std::string revision;
    const auto pause = [&](std::chrono::milliseconds delay) -> asio::awaitable<void> {
        control->timer().expires_after(delay);
        boost::system::error_code ignored;  // cancelled: `ended` says so
        co_await control->timer().async_wait(asio::redirect_error(asio::use_awaitable, ignored));
    };
    while (!control->ended()) {
        const auto path = sync_path(revision);
        auto answer = co_await runtime::run_blocking(pool, [&request, &path] { return request(path); });
        // Looked at before the answer, so that a request cut off by the shutdown is not printed as
        // a connection error.
        if (control->ended()) co_return;
        if (auto* error = std::get_if<cloud::ServiceError>(&answer)) {
            if (std::holds_alternative<cloud::service_error::Unauthorized>(*error)) {
                inbox.push(message::AgentRemoved{});
                co_return;
            }
            share::write_stderr_line("Cannot reach Lumenrift (" + std::get<cloud::service_error::Message>(*error).text +
                                     "). Trying again shortly.");
            co_await pause(timings.retry_delay);
            continue;
        }
        auto& value = std::get<boost::json::value>(answer);
        auto received = sync_revision(value);
        if (received == revision) {
            co_await pause(timings.unchanged_delay);
            continue;
        }
        // No pause follows a new list: the next request goes out at once with this revision.
        revision = std::move(received);
        if (!inbox.push(message::SyncUpdate{std::move(value)})) co_return;
    }
}

SyncRequest sync_request_for(std::string agent_key, http::RequestCancel cancel) {
    return [key = std::move(agent_key), cancel = std::move(cancel)](const std::string& path) {
        return cloud::service_request("GET", path, key, std::nullopt, {}, cancel);
    };
}

}  // namespace lumenrift::runner
