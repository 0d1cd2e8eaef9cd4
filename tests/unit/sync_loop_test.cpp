// The sync thread's loop, with the service replaced by a script of answers.

#include "runner/sync_loop.hpp"

#include <boost/json/parse.hpp>

#include <gtest/gtest.h>

#include <deque>
#include <string>

namespace lumenrift::runner {
namespace {

using namespace std::chrono_literals;

TEST(SyncPath, TheRevisionReachesTheServiceAsReceived) {
    EXPECT_EQ(sync_path(""), "/api/agent/sync?revision=&version=2.0.0");
    EXPECT_EQ(sync_path("5"), "/api/agent/sync?revision=5&version=2.0.0");
    EXPECT_EQ(sync_path("a b&c=d/é~"), "/api/agent/sync?revision=a%20b%26c%3Dd%2F%C3%A9~&version=2.0.0");
}

// Answers the requests in turn; past the end it answers 401.
struct ScriptedService {
    std::deque<cloud::ServiceResult> answers;
    std::vector<std::string> paths;

    cloud::ServiceResult operator()(const std::string& path) {
        paths.push_back(path);
        if (answers.empty()) return cloud::ServiceError{cloud::service_error::Unauthorized{}};
        auto next = std::move(answers.front());
        answers.pop_front();
        return next;
    }
};

cloud::ServiceResult answer(const char* json) { return boost::json::parse(json); }

TEST(SyncLoop, OnlyNewRevisionsReachTheRunnerAndA401EndsIt) {
    ScriptedService service;
    service.answers = {
        answer(R"({"revision":"1","tunnels":[]})"),
        answer(R"({"revision":"1","tunnels":[{"id":1}]})"),  // same revision: not passed on
        cloud::ServiceError{cloud::service_error::Message{"Timeout was reached"}},
        answer(R"({"tunnels":[]})"),  // no revision: differs from "1"
        answer(R"({"revision":"x y","tunnels":[]})"),
    };
    auto inbox = make_queue<RunnerMessage>();
    auto ended = std::make_shared<std::atomic<bool>>(false);
    ::testing::internal::CaptureStderr();
    run_sync_loop(std::ref(service), inbox.sender, ended, SyncTimings{1ms, 1ms});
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

TEST(SyncLoop, EndsWhenTheRunnerHasEnded) {
    auto inbox = make_queue<RunnerMessage>();
    auto ended = std::make_shared<std::atomic<bool>>(false);
    int requests = 0;
    const SyncRequest unchanged = [&](const std::string&) -> cloud::ServiceResult {
        if (++requests == 3) *ended = true;
        return boost::json::parse(R"({"revision":""})");
    };
    run_sync_loop(unchanged, inbox.sender, ended, SyncTimings{1ms, 1ms});
    EXPECT_EQ(requests, 3);

    // A runner that is gone refuses the update, which ends the loop too.
    auto gone = make_queue<RunnerMessage>();
    { auto receiver = std::move(gone.receiver); }
    int asked = 0;
    const SyncRequest fresh = [&](const std::string&) -> cloud::ServiceResult {
        ++asked;
        return boost::json::parse(R"({"revision":"new"})");
    };
    run_sync_loop(fresh, gone.sender, std::make_shared<std::atomic<bool>>(false), SyncTimings{1ms, 1ms});
    EXPECT_EQ(asked, 1);
}

}  // namespace
}  // namespace lumenrift::runner
