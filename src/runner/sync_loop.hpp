#pragma once
// The sync loop: asks the service for the tunnel definitions again and again,
// and passes each new revision to the runner. A coroutine beside the runner;
// each request is blocking work on the pool, so a slow service never holds
// up the runner.

#include "cloud/service_request.hpp"
#include "http/request_cancel.hpp"
#include "runner/runner_message.hpp"
#include "runtime/blocking_pool_fwd.hpp"
#include "sync/queue.hpp"

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/steady_timer.hpp>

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

// How the runner ends the loop, on the loop's executor: `end` makes the
// loop finish at its next step without a word, ending a wait at once (a
// request in flight is ended by cancelling the requests).
class SyncControl {
public:
    explicit SyncControl(const boost::asio::any_io_executor& executor) : timer_(executor) {}
    void end() {
        ended_ = true;
        timer_.cancel();
    }
    bool ended() const { return ended_; }
    boost::asio::steady_timer& timer() { return timer_; }

private:
    boost::asio::steady_timer timer_;
    bool ended_ = false;
};

// Runs until the service removes the agent, `control` ends it, or the inbox
// refuses a message because the runner has finished. Run it on the executor
// of `control`'s timer.
boost::asio::awaitable<void> run_sync_loop(SyncRequest request, boost::asio::thread_pool& pool,
                                           std::shared_ptr<SyncControl> control, QueueSender<RunnerMessage> inbox,
                                           SyncTimings timings = {});

// The service request for `agent_key`, ended early by `cancel`.
SyncRequest sync_request_for(std::string agent_key, http::RequestCancel cancel);

}  // namespace lumenrift::runner
