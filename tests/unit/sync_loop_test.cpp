// The sync loop, with the service replaced by a script of answers.

#include "runner/sync_loop.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/json/parse.hpp>

#include <gtest/gtest.h>

#include <deque>
#include <functional>
#include <future>
#include <string>

namespace lumenrift::runner {
namespace {

using namespace std::chrono_literals;

TEST(SyncPath, TheRevisionReachesTheServiceAsReceived) {
    EXPECT_EQ(sync_path(""), "/api/agent/sync?revision=&version=2.0.0");
    EXPECT_EQ(sync_path("5"), "/api/agent/sync?revision=5&version=2.0.0");
    // Unescaped, the ampersand and the equals sign would read as a further parameter. The é is two
    // bytes in UTF-8 and so becomes two escapes, while ~ needs none.
    EXPECT_EQ(sync_path("a b&c=d/é~"), "/api/agent/sync?revision=a%20b%26c%3Dd%2F%C3%A9~&version=2.0.0");
}

// Answers the requests in turn; past the end it answers 401.
struct ScriptedService {
    std::deque<cloud::ServiceResult> answers;
    std::vector<std::string> paths;

    cloud::ServiceResult operator()(const std::string& path) {
        paths.push_back(path);
        // An exhausted script ends the loop by itself, so a test needs no other way to stop it.
        if (answers.empty()) return cloud::ServiceError{cloud::service_error::Unauthorized{}};
        auto next = std::move(answers.front());
        answers.pop_front();
        return next;
    }
};

cloud::ServiceResult answer(const char* json) { return boost::json::parse(json); }

// Runs the loop to its end on a context of its own; `during` runs on that
// context with the loop's control once the loop has started.
void run_loop(SyncRequest request, QueueSender<RunnerMessage> inbox,
              const std::function<void(SyncControl&)>& during = {}, SyncTimings timings = {1ms, 1ms}) {
    boost::asio::io_context context;
    // Requests get a thread of their own, so one may block while the context goes on running the
    // loop and `during`.
    boost::asio::thread_pool pool(1);
    auto control = std::make_shared<SyncControl>(context.get_executor());
    bool ended = false;
    // Spawned before `during` is posted, so on this single-threaded context the loop gets its
    // first turn.
    boost::asio::co_spawn(context, run_sync_loop(std::move(request), pool, control, std::move(inbox), timings),
                          [&](const std::exception_ptr&) { ended = true; });
    if (during) boost::asio::post(context, [&] { during(*control); });
    context.run();
    pool.join();
    // context.run() returns once no work is left, which could also happen with the loop still
    // suspended. The flag is set only when the coroutine completes, so it tells the two apart.
    EXPECT_TRUE(ended);
}

TEST(SyncLoop, OnlyNewRevisionsReachTheRunnerAndA401EndsIt) {
    ScriptedService service;
    // Five answers make six requests; the sixth finds the script empty and gets the 401, which
    // reaches the inbox as the final "removed". The revision sent goes from empty to 1, stays 1
    // through the repeat and the failure, returns to empty after the answer without one, and ends
    // as x y.
    service.answers = {
        answer(R"({"revision":"1","tunnels":[]})"),
        answer(R"({"revision":"1","tunnels":[{"id":1}]})"),  // same revision: not passed on
        cloud::ServiceError{cloud::service_error::Message{"Timeout was reached"}},
        answer(R"({"tunnels":[]})"),  // no revision: differs from "1"
        answer(R"({"revision":"x y","tunnels":[]})"),
    };
    auto inbox = make_queue<RunnerMessage>();
    ::testing::internal::CaptureStderr();
    // std::ref keeps the loop working on this very object. A copy would collect the paths itself
    // and leave service.paths empty.
    run_loop(std::ref(service), inbox.sender);
    const auto err = ::testing::internal::GetCapturedStderr();

    EXPECT_EQ(err, "Cannot reach Lumenrift (Timeout was reached). Trying again shortly.\n");
    // The failed request is repeated with the same revision.
    EXPECT_EQ(service.paths, (std::vector<std::string>{
                                 "/api/agent/sync?revision=&version=2.0.0", "/api/agent/sync?revision=1&version=2.0.0",
                                 "/api/agent/sync?revision=1&version=2.0.0", "/api/agent/sync?revision=1&version=2.0.0",
                                 "/api/agent/sync?revision=&version=2.0.0", "/api/agent/sync?revision=x%20y&version=2.0.0"}));
    auto seen = std::vector<std::string>{};
    while (auto message = inbox.receiver.try_pop()) {
        if (const auto* update = std::get_if<message::SyncUpdate>(&*message)) {
            const auto* object = update->answer.if_object();
            const auto* revision = object ? object->if_contains("revision") : nullptr;
            seen.push_back(revision ? "update " + std::string(revision->as_string()) : "update without revision");
        } else {
            seen.push_back(std::holds_alternative<message::AgentRemoved>(*message) ? "removed" : "other");
        }
    }
    EXPECT_EQ(seen, (std::vector<std::string>{"update 1", "update without revision", "update x y", "removed"}));
}

TEST(SyncLoop, EndsWhenTheRunnerHasEndedSayingNothingMore) {
    {
        SCOPED_TRACE("ended while it waits an hour for the next request");
        auto inbox = make_queue<RunnerMessage>();
        int requests = 0;
        // The answer repeats the empty revision the loop starts with, so there is no update to
        // pass on.
        const SyncRequest unchanged = [&](const std::string&) -> cloud::ServiceResult {
            ++requests;
            return boost::json::parse(R"({"revision":""})");
        };
        // With waits of an hour, the test can only finish quickly if end() keeps the loop from
        // sitting one out.
        run_loop(unchanged, inbox.sender, [](SyncControl& control) { control.end(); }, SyncTimings{1h, 1h});
        EXPECT_EQ(requests, 1);
    }
    {
        SCOPED_TRACE("ended while a request is in flight");
        auto inbox = make_queue<RunnerMessage>();
        std::promise<void> release;
        auto released = release.get_future();
        int requests = 0;
        const SyncRequest failing = [&](const std::string&) -> cloud::ServiceResult {
            ++requests;
            // Holds the request open until `during` has ended the loop, so its failure can't
            // arrive before the end.
            released.wait();
            return cloud::ServiceError{cloud::service_error::Message{"cancelled"}};
        };
        ::testing::internal::CaptureStderr();
        run_loop(failing, inbox.sender, [&](SyncControl& control) {
            // The end has to come before the release. In the other order the failure might be
            // handled first and be written to stderr.
            control.end();
            release.set_value();
        });
        EXPECT_EQ(::testing::internal::GetCapturedStderr(), "") << "its failure is not reported";
        EXPECT_EQ(requests, 1);
        EXPECT_FALSE(inbox.receiver.try_pop());
    }
    {
        SCOPED_TRACE("a runner that is gone refuses the update");
        // The receiver is moved into a scope that closes at once, which destroys it and leaves
        // only the sender.
        auto gone = make_queue<RunnerMessage>();
        { auto receiver = std::move(gone.receiver); }
        int asked = 0;
        const SyncRequest fresh = [&](const std::string&) -> cloud::ServiceResult {
            ++asked;
            return boost::json::parse(R"({"revision":"new"})");
        };
        run_loop(fresh, gone.sender);
        // The refused update must end the loop after one request. This service never answers 401,
        // so otherwise nothing would stop the polling.
        EXPECT_EQ(asked, 1);
    }
}

}  // namespace
}  // namespace lumenrift::runner
