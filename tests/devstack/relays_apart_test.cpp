// The devstack split in two processes: the options that choose the part, and
// the admin routes a relays-only process answers on its relay endpoints.

#include "devstack_options.hpp"
#include "net/http_server.hpp"
#include "relay/relay.hpp"
#include "service/service_handler.hpp"
#include "support/http_client.hpp"

#include <boost/asio/io_context.hpp>
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

namespace lumenrift::devstack {
namespace {

// Each row is one argument list with the outcome the parser must give for it. The `part` of a row
// that must fail is only a filler, because it is never compared.
TEST(DevstackParts, OnlyNeedsAPortBase) {
    struct Case {
        std::vector<std::string> args;
        bool ok;
        DevstackPart part;
    };
    // The options may come in either order, and the part defaults to `all`. A valid `--only` still
    // fails without `--port-base`, as do an unknown part and an `--only` with no value after it.
    const Case cases[] = {
        {{}, true, DevstackPart::all},
        {{"--port-base", "40000"}, true, DevstackPart::all},
        {{"--port-base", "40000", "--only", "service"}, true, DevstackPart::service},
        {{"--only", "relays", "--port-base", "40000"}, true, DevstackPart::relays},
        {{"--only", "relays"}, false, DevstackPart::all},
        {{"--port-base", "40000", "--only", "web"}, false, DevstackPart::all},
        {{"--port-base", "40000", "--only"}, false, DevstackPart::all},
    };
    for (const auto& c : cases) {
        const auto parsed = parse_devstack_options(c.args);
        // `back()` on an empty vector is undefined, so the row without arguments gets a label of
        // its own.
        const std::string what = c.args.empty() ? "no arguments" : c.args.back();
        EXPECT_EQ(parsed.ok(), c.ok) << what;
        if (parsed) {
            EXPECT_EQ(parsed->part, c.part) << what;
        }
    }
}

// One relay endpoint served in-process, with or without the admin routes.
class RelayEndpoint {
public:
    // The port is known before the thread starts, so a test can connect as soon as the constructor
    // returns. When binding fails, `port` stays 0 and no thread is started.
    explicit RelayEndpoint(bool with_admin) {
        auto relay = make_relay(context_, RelayOptions{"eu", "127.0.0.1", nullptr});
        auto handler = relay->http_handler();
        if (with_admin) handler = with_relay_admin(std::move(handler), {{"eu", relay}});
        auto bound = start_http_server(context_, {}, std::move(handler));
        if (!bound) {
            ADD_FAILURE() << bound.error();
            return;
        }
        port = *bound;
        thread_ = std::thread([this] { context_.run(); });
    }
    // The thread's lambda holds `this`, so the object must stay where it was built.
    RelayEndpoint(const RelayEndpoint&) = delete;
    RelayEndpoint& operator=(const RelayEndpoint&) = delete;
    ~RelayEndpoint() {
        // Stopping comes first, since `join` waits for `run()` to return. `joinable()` is false
        // when binding failed in the constructor.
        context_.stop();
        if (thread_.joinable()) thread_.join();
    }

    std::uint16_t port = 0;

private:
    boost::asio::io_context context_;
    std::thread thread_;
};

TEST(DevstackParts, ARelaysOnlyEndpointAnswersTheRelayAdminRoutes) {
    struct Case {
        const char* what;
        bool with_admin;
        testing::HttpCall call;
        unsigned status;
        std::string body;
    };
    // An empty `body` means that only the status is compared, as in three of the 404 rows.
    const Case cases[] = {
        {"status", true, testing::get("/api/status"), 200, R"({"status":"ok","region":"eu"})"},
        {"agents", true, testing::get("/dev/relays/agents"), 200, R"({"eu":[]})"},
        {"close, no such agent", true, testing::post("/dev/relays/close", {{"region", "eu"}, {"token", "t"}}), 404, ""},
        {"another region", true, testing::post("/dev/relays/close", {{"region", "in"}, {"token", "t"}}), 404, ""},
        {"the service's routes", true, testing::get("/dev/agents"), 404, R"({"error":"Not found."})"},
        {"a plain relay", false, testing::get("/dev/relays/agents"), 404, ""},
        {"a plain relay's status", false, testing::get("/api/status"), 200, R"({"status":"ok","region":"eu"})"},
    };
    // Both endpoints live for the whole table, each with its own context, thread and port, so a
    // row only picks the port to ask.
    RelayEndpoint with_admin(true), plain(false);
    for (const auto& c : cases) {
        const auto reply = testing::http_request(c.with_admin ? with_admin.port : plain.port, c.call);
        // This has to be an assertion that ends the test, since the lines below read through
        // `reply`.
        ASSERT_TRUE(reply) << c.what << ": " << reply.error();
        EXPECT_EQ(reply->status, c.status) << c.what << ": " << reply->body;
        if (!c.body.empty()) {
            EXPECT_EQ(reply->body, c.body) << c.what;
        }
    }
}

}  // namespace
}  // namespace lumenrift::devstack
