#pragma once
// The web service running in-process on 127.0.0.1 (port chosen by the system),
// served by one io_context thread for the lifetime of the fixture.

#include "net/http_server.hpp"
#include "service/service_handler.hpp"
#include "service/service_state.hpp"
#include "support/http_client.hpp"

#include <boost/asio/io_context.hpp>
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <thread>

namespace lumenrift::devstack {

class RunningService {
public:
    explicit RunningService(ServiceOptions options = {}, std::map<std::string, std::shared_ptr<Relay>> relays = {},
                            std::shared_ptr<boost::asio::ssl::context> tls = nullptr)
        : state(std::make_shared<ServiceState>(std::move(options))) {
        HttpServerOptions server;
        server.tls = std::move(tls);
        auto bound = start_http_server(context_, server, make_service_handler(state, std::move(relays)));
        if (!bound) {
            ADD_FAILURE() << bound.error();
            return;
        }
        port = *bound;
        state->set_public_base(std::string(server.tls ? "https" : "http") + "://127.0.0.1:" + std::to_string(port));
        thread_ = std::thread([this] { context_.run(); });
    }

    RunningService(const RunningService&) = delete;
    RunningService& operator=(const RunningService&) = delete;

    ~RunningService() {
        context_.stop();
        if (thread_.joinable()) thread_.join();
    }

    // The answer, failing the test when none arrived.
    testing::HttpReply call(const testing::HttpCall& request) const {
        auto reply = testing::http_request(port, request);
        if (!reply) {
            ADD_FAILURE() << request.method << " " << request.target << ": " << reply.error();
            return {};
        }
        return *reply;
    }

    // The JSON object of a 200 answer, failing the test for anything else.
    boost::json::object ok(const testing::HttpCall& request) const {
        const auto reply = call(request);
        EXPECT_EQ(reply.status, 200u) << request.method << " " << request.target << ": " << reply.body;
        return reply.json().value_or(boost::json::object{});
    }

    std::shared_ptr<ServiceState> state;
    std::uint16_t port = 0;

private:
    boost::asio::io_context context_;
    std::thread thread_;
};

// `options` with every link approved and every sign-in consented at once.
inline ServiceOptions approving(ServiceOptions options = {}) {
    options.auto_approve = true;
    return options;
}

// A clock the test moves by hand.
struct ManualClock {
    std::shared_ptr<std::atomic<std::int64_t>> now = std::make_shared<std::atomic<std::int64_t>>(1'700'000'000'000);
    // Service options that read this clock.
    ServiceOptions options() const {
        ServiceOptions options;
        options.clock = [now = now] { return now->load(); };
        return options;
    }
    void advance_ms(std::int64_t ms) const { *now += ms; }
};

}  // namespace lumenrift::devstack
