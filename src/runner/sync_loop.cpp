#include "runner/sync_loop.hpp"

#include "runner/tunnel_definition.hpp"
#include "share/event_stream.hpp"

#include <thread>

namespace lumenrift::runner {

namespace {

bool unreserved(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
           c == '_' || c == '~';
}

}  // namespace

std::string sync_path(std::string_view revision) {
    constexpr char hex[] = "0123456789ABCDEF";
    std::string path = "/api/agent/sync?revision=";
    for (const char c : revision) {
        if (unreserved(c)) {
            path += c;
        } else {
            const auto byte = static_cast<unsigned char>(c);
            path += '%';
            path += hex[byte >> 4];
            path += hex[byte & 0x0F];
        }
    }
    path += "&version=2.0.0";
    return path;
}

void run_sync_loop(const SyncRequest& request, QueueSender<RunnerMessage> inbox,
                   const std::shared_ptr<std::atomic<bool>>& ended, SyncTimings timings) {
    std::string revision;
    while (!*ended) {
        auto answer = request(sync_path(revision));
        if (auto* error = std::get_if<cloud::ServiceError>(&answer)) {
            if (std::holds_alternative<cloud::service_error::Unauthorized>(*error)) {
                inbox.push(message::AgentRemoved{});
                return;
            }
            share::write_stderr_line("Cannot reach Lumenrift (" + std::get<cloud::service_error::Message>(*error).text +
                             "). Trying again shortly.");
            std::this_thread::sleep_for(timings.retry_delay);
            continue;
        }
        auto& value = std::get<boost::json::value>(answer);
        auto received = sync_revision(value);
        if (received == revision) {
            std::this_thread::sleep_for(timings.unchanged_delay);
            continue;
        }
        revision = std::move(received);
        if (!inbox.push(message::SyncUpdate{std::move(value)})) return;
    }
}

void start_sync_thread(std::string agent_key, QueueSender<RunnerMessage> inbox, std::shared_ptr<std::atomic<bool>> ended,
                       SyncTimings timings) {
    std::thread([key = std::move(agent_key), inbox = std::move(inbox), ended = std::move(ended), timings] {
        const SyncRequest request = [&key](const std::string& path) {
            return cloud::service_request("GET", path, key, std::nullopt);
        };
        run_sync_loop(request, inbox, ended, timings);
    }).detach();
}

}  // namespace lumenrift::runner
