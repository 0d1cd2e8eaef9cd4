// The browser sign-in of the account, run in-process against the devstack's
// web service or a scripted one, with a stand-in for the user's browser.

#include "account/account.hpp"
#include "account/callback_request.hpp"
#include "account/proof_key.hpp"
#include "account/sign_in.hpp"
#include "service_fixture.hpp"
#include "support/http_client.hpp"
#include "support/loopback_peers.hpp"
#include "support/scripted_http_server.hpp"
#include "support/temp_folder.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_future.hpp>
#include <boost/json/object.hpp>
#include <boost/json/serialize.hpp>

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <future>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace lumenrift::account {
namespace {

namespace asio = boost::asio;
namespace bjson = boost::json;
using namespace std::chrono_literals;
using testing::ScriptedHttpServer;

// Given to each account here, and expected back in the exchange request and in the session the
// devstack lists.
const std::string device_token = "device-flow-1";
// 43 characters from letters, digits, `-` and `_`. The listener is picky about the form: a later
// test shows that `code=short` only gets a 404.
const std::string flow_code = "AbCdEfGhIjKlMnOpQrStUvWxYz0123456789-_abcde";
// The account's clock stands still at this value, so the times it stores can be compared exactly.
constexpr std::int64_t clock_now = 1'700'000'000'000;

// Outcomes are compared as whole objects, so a failed sign-in must carry these two keys and no
// others.
bjson::object failure(const char* error) { return {{"ok", false}, {"error", error}}; }

// The value of `name=` in the query of `url`, empty when absent.
std::string query_value(const std::string& url, const std::string& name) {
    // The separator is part of the search, so that `port=` is not found inside a longer name such
    // as `xport=`.
    for (const char* separator : {"?", "&"}) {
        const auto at = url.find(separator + name + "=");
        if (at == std::string::npos) continue;
        // The 2 stands for the separator and the `=`. In `/s?app=1&port=80` the match for `port`
        // is at 8, so the value starts at 8 + 4 + 2 = 14.
        const auto value = at + name.size() + 2;
        // For the last parameter `find` gives `npos`, and the huge count that results is cut by
        // `substr` to the end of the URL.
        return url.substr(value, url.find('&', value) - value);
    }
    return {};
}

std::uint16_t listener_port(const std::string& url) {
    // `stoi` throws on empty text, so the URL must have a `port` parameter.
    return static_cast<std::uint16_t>(std::stoi(query_value(url, "port")));
}

// A protector for tests: reverses the bytes, so nothing touches the user's key.
SecretProtector reversing_protector() {
    return {[] { return true; },
            [](std::span<const std::uint8_t> plain) -> Result<std::vector<std::uint8_t>> {
                // Reversing twice gives the input back, so the two functions undo each other, yet
                // the stored form still differs from the plain text: `s-3` becomes `3-s`.
                return std::vector<std::uint8_t>(plain.rbegin(), plain.rend());
            },
            [](std::span<const std::uint8_t> blob) -> Result<std::string> { return std::string(blob.rbegin(), blob.rend()); }};
}

// What the opener was called with, and what the stand-in browser got back.
struct Browser {
    // The opener records from a thread of the blocking pool while the test thread waits in `url()`
    // or counts in `calls()`, so those go through this lock.
    std::mutex mutex;
    std::condition_variable opened;
    std::vector<std::string> urls;
    std::vector<testing::HttpReply> answers;  // from the listener

    void record_url(const std::string& url) {
        const std::lock_guard lock(mutex);
        urls.push_back(url);
        opened.notify_all();
    }
    void record_answer(testing::HttpReply answer) {
        const std::lock_guard lock(mutex);
        answers.push_back(std::move(answer));
    }
    // The URL of the `count`-th call, waiting for it.
    std::string url(std::size_t count = 1) {
        std::unique_lock lock(mutex);
        // The predicate looks at the list itself, so a call recorded before the wait began is not
        // missed. The limit turns a flow that never opens the page into a failed test instead of a
        // hang.
        if (!opened.wait_for(lock, 5s, [&] { return urls.size() >= count; })) {
            ADD_FAILURE() << "the opener was not called " << count << " times";
            return {};
        }
        // `count` starts at 1: the first call is at index 0.
        return urls[count - 1];
    }
    std::size_t calls() {
        const std::lock_guard lock(mutex);
        return urls.size();
    }
};

// Requests `target` from the listener as the browser would.
void visit_listener(Browser& browser, std::uint16_t port, const std::string& target) {
    auto answer = testing::http_request(port, testing::get(target));
    EXPECT_TRUE(answer) << target << ": " << answer.error();
    // A failed request is recorded too, as an empty reply, so `answers` keeps one entry per visit
    // in the order of the visits.
    browser.record_answer(answer ? *answer : testing::HttpReply{});
}

// Follows the devstack's sign-in page to wherever it sends the browser back.
void follow_sign_in_page(Browser& browser, const devstack::RunningService& service, const std::string& url) {
    const std::string base = "http://127.0.0.1:" + std::to_string(service.port);
    EXPECT_EQ(url.rfind(base, 0), 0u) << url;
    // The service is asked by path alone, so the base is cut off after the check above has shown
    // that the URL starts with it.
    const auto page = service.call(testing::get(url.substr(base.size())));
    EXPECT_EQ(page.status, 302u) << page.body;
    const std::string back = page.header("location");
    // The redirect has to lead to the root of the very listener whose port the account put in the
    // URL. The redirect is not followed by the client, so the second request is made by hand
    // below.
    const std::string prefix = "http://127.0.0.1:" + std::to_string(listener_port(url));
    EXPECT_EQ(back.rfind(prefix + "/?", 0), 0u) << back;
    // What remains after the prefix is the path and query, starting with `/?`, which is passed on
    // unchanged.
    visit_listener(browser, listener_port(url), back.substr(prefix.size()));
}

// Runs accounts on two context threads, with a separate pool for blocking work such as the opener.
// Openers capture locals of the test by reference, and those are gone before the fixture is
// destroyed, so a flow should have ended by the time the test body returns.
class SignInFlow : public ::testing::Test {
protected:
    SignInFlow() {
        // Started in the body, when every member is already built. The work guard keeps `run()`
        // from returning while no sign-in has been spawned yet.
        for (int i = 0; i < 2; ++i) runners_.emplace_back([this] { context_.run(); });
    }
    ~SignInFlow() override {
        // The runners can only be joined once `run()` returns, which the reset and the stop bring
        // about. The pool is joined last and waits for the tasks it still has, so a task left
        // blocked would hang here.
        work_.reset();
        context_.stop();
        for (auto& runner : runners_) runner.join();
        pool_.join();
    }

    // Accounts made within one test share the data folder, the context and the pool, but each has
    // an opener and timings of its own.
    std::shared_ptr<Account> make_account(std::string base_url, SignInOpener opener, AccountTimings timings = {}) {
        AccountSetup setup;
        setup.base_url = std::move(base_url);
        setup.data_folder = folder_.path();
        setup.opener = std::move(opener);
        setup.executor = context_.get_executor();
        setup.blocking_pool = &pool_;
        setup.protector = reversing_protector();
        setup.clock = [] { return clock_now; };
        setup.timings = timings;
        return std::make_shared<Account>(std::move(setup), device_token);
    }

    std::future<bjson::object> start(const std::shared_ptr<Account>& account) {
        // The flow runs on the runner threads, which leaves the test thread free to play the user
        // or to cancel.
        return asio::co_spawn(context_, sign_in(account), asio::use_future);
    }

    static bjson::object outcome_of(std::future<bjson::object>& running) {
        // Longer than the 5 s that `Browser::url` waits, so a missing page is reported first.
        // After a timeout the empty object fails the caller's comparison as well.
        if (running.wait_for(10s) != std::future_status::ready) {
            ADD_FAILURE() << "the sign-in did not end";
            return {};
        }
        // This uses up the future, so each one can be passed here only once.
        return running.get();
    }

    bjson::object sign_in_now(const std::shared_ptr<Account>& account) {
        auto running = start(account);
        return outcome_of(running);
    }

    bool session_file_exists() const { return std::filesystem::exists(folder_ / "app-session.json"); }

    // The listener of a finished flow stops taking connections (soon: its
    // closing is posted to its own strand).
    static void expect_closed(std::uint16_t port) {
        const auto deadline = std::chrono::steady_clock::now() + 5s;
        while (std::chrono::steady_clock::now() < deadline) {
            testing::TcpPeer peer;
            // Each attempt uses a new peer. The first connection that is refused counts as closed,
            // and the loop gives up after 5 s.
            if (!peer.connect(port)) return;
            std::this_thread::sleep_for(10ms);
        }
        ADD_FAILURE() << "port " << port << " still takes connections";
    }

    testing::TempFolder folder_;
    asio::io_context context_;
    // The last test fills this pool with two blocking tasks, so its loop count has to match the
    // number of threads here.
    asio::thread_pool pool_{2};

private:
    // Initialised from `context_`, so it must stay declared after it.
    asio::executor_work_guard<asio::io_context::executor_type> work_{context_.get_executor()};
    std::vector<std::thread> runners_;
};

// Follows one sign-in through the real service and checks each side of it: the outcome, the URL
// opened, the listener's page, the stored state and the file.
TEST_F(SignInFlow, TheDevstackSignInGivesASessionThatIsKept) {
    devstack::RunningService service(devstack::approving());
    const std::string base = "http://127.0.0.1:" + std::to_string(service.port);
    Browser browser;
    auto account = make_account(base, [&](const std::string& url) {
        browser.record_url(url);
        // The browser's whole trip happens inside the opener, so the listener has to be answering
        // before the opener returns.
        follow_sign_in_page(browser, service, url);
        return true;
    });

    const auto outcome = sign_in_now(account);
    // The service chooses the session and the name, so its own list supplies the expected values
    // for the checks below.
    const auto sessions = service.ok(testing::get("/dev/sessions")).at("sessions").as_array();
    ASSERT_EQ(sessions.size(), 1u);
    const auto& issued = sessions[0].as_object();
    EXPECT_EQ(issued.at("deviceToken"), device_token.c_str());
    // Comparing the whole object also shows that `linkError` is left out when the service has
    // nothing to note.
    EXPECT_EQ(outcome, (bjson::object{{"ok", true}, {"member", true}, {"reason", nullptr}, {"discordName", issued.at("discordName")}}));

    const auto url = browser.url();
    const auto challenge = query_value(url, "challenge");
    // The challenge and port are taken from the URL itself, so this line checks the path, the
    // order of the parameters and that there are no others.
    EXPECT_EQ(url, base + "/api/auth/discord/start?app=1&challenge=" + challenge + "&port=" + query_value(url, "port"));
    EXPECT_EQ(challenge.size(), 43u);
    ASSERT_EQ(browser.answers.size(), 1u);
    EXPECT_EQ(browser.answers[0].status, 200u);
    EXPECT_EQ(browser.answers[0].body, callback_page);
    expect_closed(listener_port(url));

    const auto state = snapshot(*account);
    EXPECT_EQ(state.session, std::string(issued.at("session").as_string()));
    EXPECT_EQ(state.discord_name, std::string(issued.at("discordName").as_string()));
    EXPECT_EQ(state.kind, StatusKind::fresh);
    EXPECT_EQ(state.status, (StatusRecord{true, std::nullopt}));
    EXPECT_EQ(state.plan, (Plan{"free", "Free"}));
    EXPECT_EQ(state.rank, "free");
    EXPECT_TRUE(session_file_exists());

    // The slot was emptied: a later sign-in is a new flow, and hears the service's note.
    service.ok(testing::post("/dev/sign-in", {{"linkError", "Already linked to another account."}}));
    const auto again = sign_in_now(account);
    // A second call to the opener proves that the first outcome was not simply handed out again.
    EXPECT_EQ(browser.calls(), 2u);
    EXPECT_EQ(again.at("ok"), true);
    EXPECT_EQ(again.at("linkError"), "Already linked to another account.");
}

TEST_F(SignInFlow, ADeniedConsentEndsWithThePagesError) {
    devstack::RunningService service(devstack::approving());
    // Set before the flow starts, since the opener fetches the sign-in page at once.
    service.ok(testing::post("/dev/sign-in", {{"deny", true}}));
    Browser browser;
    auto account = make_account("http://127.0.0.1:" + std::to_string(service.port), [&](const std::string& url) {
        browser.record_url(url);
        follow_sign_in_page(browser, service, url);
        return true;
    });
    EXPECT_EQ(sign_in_now(account), failure("access_denied"));
    ASSERT_EQ(browser.answers.size(), 1u);
    // A refusal is a valid callback too, so the browser gets a 200 just as it does after consent.
    EXPECT_EQ(browser.answers[0].status, 200u);
    EXPECT_FALSE(snapshot(*account).session);
    EXPECT_FALSE(session_file_exists());
    // Nothing was exchanged, so the service must not have issued a session either.
    EXPECT_TRUE(service.ok(testing::get("/dev/sessions")).at("sessions").as_array().empty());
}

TEST_F(SignInFlow, TwoCallersShareOneFlowAndItsOutcome) {
    devstack::RunningService service(devstack::approving());
    Browser browser;
    auto account = make_account("http://127.0.0.1:" + std::to_string(service.port), [&](const std::string& url) {
        browser.record_url(url);
        return true;  // the user takes a while
    });
    // Both callers run on one strand, so by the time the marker after them
    // runs, both have found or made the flow.
    auto strand = asio::make_strand(context_);
    auto first = asio::co_spawn(strand, sign_in(account), asio::use_future);
    auto second = asio::co_spawn(strand, sign_in(account), asio::use_future);
    std::promise<void> both_started;
    asio::post(strand, [&] { both_started.set_value(); });
    ASSERT_EQ(both_started.get_future().wait_for(5s), std::future_status::ready);

    // The browser goes back only now, from the test thread. Had the opener done it, the flow could
    // have ended before the second caller arrived, and that caller would have begun a flow of its
    // own.
    follow_sign_in_page(browser, service, browser.url());
    const auto first_outcome = outcome_of(first);
    EXPECT_EQ(first_outcome.at("ok"), true) << bjson::serialize(first_outcome);
    EXPECT_EQ(outcome_of(second), first_outcome);
    // Equal outcomes alone could come from two flows; one opener call and one issued session show
    // that there was a single one.
    EXPECT_EQ(browser.calls(), 1u);
    EXPECT_EQ(service.ok(testing::get("/dev/sessions")).at("sessions").as_array().size(), 1u);
}

// The exchange request and the outcome for each kind of answer.
TEST_F(SignInFlow, ExchangeAnswersAndTheirOutcomes) {
    struct Case {
        const char* what;
        std::optional<std::string> answer;  // nothing: no service at all
        bjson::object expected;
    };
    // A refusal passes on the service's text only if it is a non-empty string, and otherwise names
    // the status. A success needs a string `session`, or it counts as `unreachable`. In the
    // outcome `"member":1` is not true, empty texts become null, and a null `linkError` leaves the
    // key out. The last row shows that 201 is a success as well.
    const Case cases[] = {
        {"refused with a text", ScriptedHttpServer::reply_with(403, R"({"error":"This link has expired."})"),
         failure("This link has expired.")},
        {"refused with an empty text", ScriptedHttpServer::reply_with(403, R"({"error":""})"),
         failure("Sign-in failed (403).")},
        {"refused with an error that is no text", ScriptedHttpServer::reply_with(400, R"({"error":5})"),
         failure("Sign-in failed (400).")},
        {"server error page", ScriptedHttpServer::reply_with(500, "<html><body>Oops</body></html>", "content-type: text/html\r\n"),
         failure("Sign-in failed (500).")},
        {"redirected", ScriptedHttpServer::reply_with(302, "", "location: /elsewhere\r\n"), failure("Sign-in failed (302).")},
        {"success without a session", ScriptedHttpServer::reply_with(200, R"({"member":true})"), failure("unreachable")},
        {"a session that is no text", ScriptedHttpServer::reply_with(200, R"({"session":7})"), failure("unreachable")},
        {"success that is not JSON", ScriptedHttpServer::reply_with(200, "session=abc"), failure("unreachable")},
        {"no service", std::nullopt, failure("unreachable")},
        {"success with empty texts and a note",
         ScriptedHttpServer::reply_with(
             200, R"({"session":"s-1","member":1,"reason":"","discordName":"","linkError":"Linked elsewhere."})"),
         {{"ok", true}, {"member", false}, {"reason", nullptr}, {"discordName", nullptr}, {"linkError", "Linked elsewhere."}}},
        {"success, not a member",
         ScriptedHttpServer::reply_with(201, R"({"session":"s-2","member":false,"reason":"not_in_server","discordName":"Ann","linkError":null})"),
         {{"ok", true}, {"member", false}, {"reason", "not_in_server"}, {"discordName", "Ann"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The refresh after the exchange gets only errors, so what the account ends up with comes
        // from the exchange answer.
        const auto server_error = ScriptedHttpServer::reply_with(500, "");
        // The exchange, then the refresh's config and status requests.
        std::optional<ScriptedHttpServer> service;
        if (c.answer) service.emplace(ScriptedHttpServer::ThenSilent{{*c.answer, server_error, server_error}});
        std::string base = service ? service->base_url() : std::string();
        if (!service) {
            // Lends its address and is destroyed at the end of this block, before the sign-in
            // starts, which leaves a URL with no server behind it.
            ScriptedHttpServer gone(std::nullopt);
            base = gone.base_url();
        }
        Browser browser;
        auto account = make_account(base, [&](const std::string& url) {
            browser.record_url(url);
            // The extra `state` parameter must not keep the listener from taking the code.
            visit_listener(browser, listener_port(url), "/?code=" + flow_code + "&state=x");
            return true;
        });
        EXPECT_EQ(sign_in_now(account), c.expected);
        // A session is held exactly when the outcome is ok; no failure may leave one behind.
        EXPECT_EQ(snapshot(*account).session.has_value(), c.expected.at("ok") == true);
        if (!service) continue;

        const auto requests = service->requests();
        ASSERT_FALSE(requests.empty());
        const auto& exchange = requests[0];
        EXPECT_EQ(exchange.rfind("POST /api/app/exchange HTTP/1.1\r\n", 0), 0u) << exchange;
        // The first letter is left out so that both `Authorization` and `authorization` would be
        // found. The exchange must carry no such header.
        EXPECT_EQ(exchange.find("uthorization:"), std::string::npos) << exchange;
        const auto body = exchange.substr(exchange.find("\r\n\r\n") + 4);
        const std::string verifier_start = R"({"code":")" + flow_code + R"(","verifier":")";
        ASSERT_EQ(body.rfind(verifier_start, 0), 0u) << body;
        // The test cannot know the verifier in advance, so it cuts 43 characters from the body.
        // Rebuilding the full body on the next line then proves that the length is right and that
        // nothing else was sent.
        const auto verifier = body.substr(verifier_start.size(), 43);
        EXPECT_EQ(body, verifier_start + verifier + R"(","deviceToken":")" + device_token + R"("})");
        // Ties the two halves together: the verifier sent here must yield the challenge that the
        // browser's URL carried earlier.
        EXPECT_EQ(proof_key_challenge(verifier), query_value(browser.url(), "challenge"));
    }
}

TEST_F(SignInFlow, ASuccessfulExchangeStoresWhatTheAnswerSays) {
    ScriptedHttpServer service(ScriptedHttpServer::ThenSilent{{
        ScriptedHttpServer::reply_with(200, R"({"session":"s-3","member":true,"reason":"welcome","discordName":"Ann",)"
                                            R"("plan":{"id":"plus","name":"Plus"},"rank":"supporter",)"
                                            R"("graceUntil":1700000005000,"serverNow":1700000001000})"),
        ScriptedHttpServer::reply_with(500, ""),
        ScriptedHttpServer::reply_with(500, ""),
    }});
    auto account = make_account(service.base_url(), [&](const std::string& url) {
        // The listener's reply is of no interest in this test, so it goes to a throwaway browser.
        Browser ignored;
        visit_listener(ignored, listener_port(url), "/?code=" + flow_code);
        return true;
    });
    EXPECT_EQ(sign_in_now(account),
              (bjson::object{{"ok", true}, {"member", true}, {"reason", "welcome"}, {"discordName", "Ann"}}));

    const auto state = snapshot(*account);
    EXPECT_EQ(state.session, "s-3");
    EXPECT_EQ(state.status, (StatusRecord{true, "welcome"}));
    EXPECT_EQ(state.discord_name, "Ann");
    // The time comes from the account's clock, not from `serverNow`, which is 1000 ms later.
    EXPECT_EQ(state.last_good, (LastGood{clock_now, true}));
    EXPECT_EQ(state.plan, (Plan{"plus", "Plus"}));
    EXPECT_EQ(state.rank, "supporter");
    // Both service times are kept beside the local time of the answer. By the service's clock
    // 1700000005000 - 1700000001000 = 4000 ms of grace are left.
    EXPECT_EQ(state.grace, (Grace{true, 1'700'000'005'000, 1'700'000'001'000, clock_now}));
    const auto saved = testing::read_text(folder_ / "app-session.json");
    EXPECT_NE(saved.find(R"("enc":"My1z")"), std::string::npos) << saved;  // base64 of "3-s"

    // The refresh ran after the exchange; its failed status answer is all it changed.
    const auto requests = service.requests();
    // The exchange, then config and status. The status request already carries the session that
    // the exchange has just brought.
    ASSERT_EQ(requests.size(), 3u);
    EXPECT_EQ(requests[1].rfind("GET /api/app/config ", 0), 0u) << requests[1];
    EXPECT_EQ(requests[2].rfind("GET /api/app/status ", 0), 0u) << requests[2];
    EXPECT_NE(requests[2].find("Bearer s-3\r\n"), std::string::npos) << requests[2];
    EXPECT_EQ(state.kind, StatusKind::unknown);
}

TEST_F(SignInFlow, WrongRequestsLeaveTheFlowWaitingAndAnEarlierCancelIsNotKept) {
    ScriptedHttpServer service(ScriptedHttpServer::reply_with(500, ""));
    Browser browser;
    auto account = make_account(service.base_url(), [&](const std::string& url) {
        browser.record_url(url);
        // The first three targets get a 404 and leave the flow waiting, including an `error` value
        // whose form is not accepted. Only the fourth ends it, so the order matters.
        for (const char* target : {"/favicon.ico", "/?error=Access-Denied", "/?code=short", "/?error=access_denied"})
            visit_listener(browser, listener_port(url), target);
        return true;
    });
    cancel_sign_in(*account);  // nothing runs yet
    // Had the cancel above been remembered, this would be `cancelled`.
    EXPECT_EQ(sign_in_now(account), failure("access_denied"));
    ASSERT_EQ(browser.answers.size(), 4u);
    EXPECT_EQ(browser.answers[0].status, 404u);
    EXPECT_EQ(browser.answers[1].status, 404u);
    EXPECT_EQ(browser.answers[2].status, 404u);
    EXPECT_EQ(browser.answers[3].status, 200u);
}

// Three flows that no browser ever returns to: each must end with its own error and close its
// listener.
TEST_F(SignInFlow, EndsWithoutTheBrowser) {
    ScriptedHttpServer service(ScriptedHttpServer::reply_with(500, ""));
    {
        SCOPED_TRACE("the page cannot be shown");
        Browser browser;
        auto account = make_account(service.base_url(), [&](const std::string& url) {
            browser.record_url(url);
            return false;
        });
        EXPECT_EQ(sign_in_now(account), failure("browser"));
        expect_closed(listener_port(browser.url()));
    }
    {
        SCOPED_TRACE("nobody comes back");
        Browser browser;
        AccountTimings quick;
        // Short enough to keep the test quick. The opener reports success, so only this limit can
        // end the flow.
        quick.sign_in_timeout = 200ms;
        auto account = make_account(service.base_url(), [&](const std::string& url) {
            browser.record_url(url);
            return true;
        }, quick);
        EXPECT_EQ(sign_in_now(account), failure("timeout"));
        expect_closed(listener_port(browser.url()));
    }
    {
        SCOPED_TRACE("cancelled while waiting");
        Browser browser;
        auto account = make_account(service.base_url(), [&](const std::string& url) {
            browser.record_url(url);
            return true;
        });
        // Started without waiting for the outcome, because the test has to cancel in the middle of
        // the flow.
        auto running = start(account);
        // `url()` waits until the opener has been called, so the cancel comes after the page was
        // opened. The test below covers the earlier moment.
        const auto port = listener_port(browser.url());
        cancel_sign_in(*account);
        EXPECT_EQ(outcome_of(running), failure("cancelled"));
        expect_closed(port);
        // `sign_in_slot` is read under the account's mutex, as the flow runs on other threads.
        const std::lock_guard lock(account->mutex);
        EXPECT_FALSE(account->sign_in_slot);
    }
    // No code ever came back, so there was no exchange, and without a session the refresh asks for
    // the config alone: 3 flows, 3 connections.
    EXPECT_EQ(service.connections(), 3) << "one refresh (config only) after each";
}

TEST_F(SignInFlow, AFlowCancelledBeforeItOpensThePageNeverOpensIt) {
    ScriptedHttpServer service(ScriptedHttpServer::reply_with(500, ""));
    Browser browser;
    auto account = make_account(service.base_url(), [&](const std::string& url) {
        browser.record_url(url);
        return true;
    });
    // Both threads of the blocking pool are held, so the opener cannot run
    // before the cancel: the flow is begun and cancelled in that gap.
    std::promise<void> release;
    // Shared, so that both pool tasks can hold a copy and wait for the same signal.
    const auto released = release.get_future().share();
    for (int i = 0; i < 2; ++i) asio::post(pool_, [released] { released.wait(); });
    // `sign_in` would leave no point at which to cancel, so the test begins the flow and finishes
    // it in separate calls.
    const auto slot = begin_sign_in(account);
    cancel_sign_in(*account);
    // Must come before the outcome is awaited, and before the fixture joins the pool, since both
    // tasks block until then.
    release.set_value();
    auto running = asio::co_spawn(context_, finish_sign_in(account, slot), asio::use_future);
    EXPECT_EQ(outcome_of(running), failure("cancelled"));
    // The pool is free again by now, so it is the cancel and not the held threads that kept the
    // page closed.
    EXPECT_EQ(browser.calls(), 0u);
    const std::lock_guard lock(account->mutex);
    EXPECT_FALSE(account->sign_in_slot);
}

}  // namespace
}  // namespace lumenrift::account
