#pragma once
// The sync thread: asks the service for the tunnel definitions again and
// again, and passes each new revision to the runner. A plain thread with
// blocking requests, so a slow service never holds up the runner.

#include "cloud/service_request.hpp"
#include "runner/runner_message.hpp"
#include "sync/queue.hpp"

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace lumenrift::runner {

struct SyncTimings {
    std::chrono::milliseconds retry_delay{10'000};     // after a failed request
    std::chrono::milliseconds unchanged_delay{500};    // after an unchanged revision
};

// GET of `path` with the agent key.
using SyncRequest = std::function<cloud::ServiceResult(const std::string& path)>;

// "/api/agent/sync?revision=<r>&version=2.0.0", the revision percent-encoded
// so that it reaches the service exactly as it was received.
std::string sync_path(std::string_view revision);

// Runs until the service removes the agent, or `ended` is set or the inbox
// refuses a message because the runner has finished.
void run_sync_loop(const SyncRequest& request, QueueSender<RunnerMessage> inbox,
                   const std::shared_ptr<std::atomic<bool>>& ended, SyncTimings timings = {});

// The loop on a detached thread, with the service request for `agent_key`.
void start_sync_thread(std::string agent_key, QueueSender<RunnerMessage> inbox, std::shared_ptr<std::atomic<bool>> ended,
                       SyncTimings timings = {});

}  // namespace lumenrift::runner
