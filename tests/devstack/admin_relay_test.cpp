/*
 * Checks the service's /dev/relays endpoints against fake relays that write actions down as lines
 * of text instead of carrying them out. The fixture hands the service one such relay for "in" and
 * one for "eu" and keeps its own pointers, so a test can send requests and then compare the
 * recorded lines. Both relays know the same token, so the region in a request decides which one
 * records it. The last test runs without relays and checks the answers to unknown paths and wrong
 * methods.
 */
#include "service_fixture.hpp"

#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

namespace lumenrift::devstack {
namespace {

using testing::get;
using testing::HttpCall;
using testing::post;

// A relay that knows one registered agent, "token-1", and records what the admin did.
class RecordingRelay final : public Relay {
public:
    explicit RecordingRelay(std::string region) : region_(std::move(region)) {}

    // No test here connects to a relay as an agent, so the handler is left empty.
    HttpHandler http_handler() override { return {}; }
    void set_rank(const std::string& rank) override { record("rank " + rank); }
    // The flag is turned into words, so an inverted value shows up in the comparison.
    void set_player_addresses(bool sent) override { record(sent ? "addresses sent" : "addresses left out"); }
    // The token is the same in both relays, so the region in the entry is what tells a test which
    // relay the list came from.
    boost::json::array agents() override { return {boost::json::object{{"token", "token-1"}, {"region", region_}}}; }
    Status send_text(const std::string& token, std::string text) override { return act(token, "text " + text); }
    Status send_binary(const std::string& token, std::vector<std::uint8_t> bytes) override {
        // The bytes become characters of the line, so a decoded payload can be compared with a
        // plain literal.
        return act(token, "binary " + std::string(bytes.begin(), bytes.end()));
    }
    Status close_agent(const std::string& token) override { return act(token, "close"); }
    Status set_stalled(const std::string& token, bool stalled) override {
        return act(token, stalled ? "stall" : "resume");
    }

    std::vector<std::string> actions() const {
        // The list is copied under the lock, so a caller can compare it while another thread goes
        // on recording.
        const std::lock_guard lock(mutex_);
        return actions_;
    }

private:
    void record(std::string action) {
        const std::lock_guard lock(mutex_);
        actions_.push_back(std::move(action));
    }
    Status act(const std::string& token, std::string action) {
        // A refused action is not recorded, which lets a test take an empty list to mean that no
        // action was accepted.
        if (token != "token-1") return fail("No agent with token " + token + " is connected.");
        record(std::move(action));
        return {};
    }

    std::string region_;
    mutable std::mutex mutex_;
    std::vector<std::string> actions_;
};

struct RelayAdmin : ::testing::Test {
    std::shared_ptr<RecordingRelay> in = std::make_shared<RecordingRelay>("in");
    std::shared_ptr<RecordingRelay> eu = std::make_shared<RecordingRelay>("eu");
    // Members are initialised in the order they are declared, so both relays exist when they are
    // handed to the service. Moving this line above them would pass pointers that are not yet set
    // up.
    RunningService service{ServiceOptions{}, {{"in", in}, {"eu", eu}}};
};

TEST_F(RelayAdmin, ActionsReachTheRelayOfTheRegion) {
    service.ok(post("/dev/relays/rank", {{"region", "eu"}, {"rank", "supporter_plus"}}));
    service.ok(post("/dev/relays/addresses", {{"region", "eu"}, {"sent", false}}));
    service.ok(post("/dev/relays/send", {{"region", "in"}, {"token", "token-1"}, {"text", R"({"type":"wake"})"}}));
    // "hi>??" in the standard alphabet, with a '+' and padding.
    service.ok(post("/dev/relays/send", {{"region", "in"}, {"token", "token-1"}, {"binary", "aGk+Pz8="}}));
    service.ok(post("/dev/relays/stall", {{"region", "in"}, {"token", "token-1"}, {"stalled", true}}));
    service.ok(post("/dev/relays/stall", {{"region", "in"}, {"token", "token-1"}, {"stalled", false}}));
    service.ok(post("/dev/relays/close", {{"region", "in"}, {"token", "token-1"}}));

    // The lists are compared whole, so the order counts too, and an action that went to the wrong
    // region fails both checks.
    EXPECT_EQ(in->actions(),
              (std::vector<std::string>{R"(text {"type":"wake"})", "binary hi>??", "stall", "resume", "close"}));
    EXPECT_EQ(eu->actions(), (std::vector<std::string>{"rank supporter_plus", "addresses left out"}));

    const auto agents = service.ok(get("/dev/relays/agents"));
    EXPECT_EQ(agents.at("in").as_array().at(0).at("region"), "in");
    EXPECT_EQ(agents.at("eu").as_array().at(0).at("region"), "eu");
    // A region without a relay is left out of the answer, not listed as empty.
    EXPECT_FALSE(agents.contains("la"));
}

TEST_F(RelayAdmin, RefusalsNameWhatWasWrong) {
    struct Case {
        const char* what;
        boost::json::object body;
        const char* path;
        unsigned status;
    };
    // A well-formed request that names an absent region or token gets 404, and a body that cannot
    // be used gets 400. The base64 row differs from the payload accepted in the test above only by
    // '-' in place of '+'.
    const Case cases[] = {
        {"unknown region", {{"region", "la"}, {"token", "token-1"}, {"text", "x"}}, "/dev/relays/send", 404},
        {"unknown token", {{"region", "in"}, {"token", "token-2"}, {"text", "x"}}, "/dev/relays/send", 404},
        {"URL-safe base64", {{"region", "in"}, {"token", "token-1"}, {"binary", "aGk-Pz8="}}, "/dev/relays/send", 400},
        {"neither text nor binary", {{"region", "in"}, {"token", "token-1"}}, "/dev/relays/send", 400},
        {"no token", {{"region", "in"}}, "/dev/relays/close", 400},
        {"stalled not a bool", {{"region", "in"}, {"token", "token-1"}, {"stalled", "yes"}}, "/dev/relays/stall", 400},
        {"no rank", {{"region", "in"}}, "/dev/relays/rank", 400},
        {"sent not a bool", {{"region", "in"}, {"sent", 0}}, "/dev/relays/addresses", 400},
        {"a rank agents refuse", {{"region", "in"}, {"rank", "gold"}}, "/dev/relays/rank", 400},
    };
    for (const auto& c : cases) {
        const auto reply = service.call(post(c.path, c.body));
        EXPECT_EQ(reply.status, c.status) << c.what;
        const auto body = reply.json();
        EXPECT_TRUE(body && body->contains("error")) << c.what << ": " << reply.body;
    }
    // The relay's own failure text must reach the client word for word.
    const auto unknown_token = service.call(post("/dev/relays/close", {{"region", "in"}, {"token", "token-2"}}));
    EXPECT_EQ(unknown_token.json(), (boost::json::object{{"error", "No agent with token token-2 is connected."}}));
    // None of the refused requests left an action behind, including the malformed ones that name
    // the known token.
    EXPECT_TRUE(in->actions().empty());
}

TEST(ServiceRouting, UnknownPathsAndWrongMethodsGetJsonErrors) {
    RunningService service;
    EXPECT_EQ(service.ok(get("/api/status")), (boost::json::object{{"ok", true}}));

    const auto missing = service.call(get("/api/agent/nothing"));
    EXPECT_EQ(missing.status, 404u);
    EXPECT_EQ(missing.json(), (boost::json::object{{"error", "Not found."}}));

    // The path exists but takes POST, so the answer is 405 with an Allow header and not the 404 of
    // an unknown path.
    const auto wrong = service.call(get("/api/agent/claim/start"));
    EXPECT_EQ(wrong.status, 405u);
    EXPECT_EQ(wrong.header("allow"), "POST");
    EXPECT_TRUE(wrong.json() && wrong.json()->contains("error"));
}

}  // namespace
}  // namespace lumenrift::devstack
