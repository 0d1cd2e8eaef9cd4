// `account` as a launcher drives it: status before and after signing in,
// the sign-in through a real browser and through a pasted address, a stop
// while the sign-in waits, and signing out.

#include "e2e/agent_user.hpp"
#include "e2e/event_lines.hpp"
#include "encoding/hex.hpp"
#include "encoding/sha256.hpp"
#include "json/read.hpp"
#include "support/devstack_process.hpp"
#include "support/http_client.hpp"

#include <boost/json/array.hpp>

#include <gtest/gtest.h>

#include <chrono>
#include <span>
#include <thread>

namespace lumenrift::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;


// The installation's id as the agent reports it: the first 6 bytes of the SHA-256 of the folder's
// path, written as 12 hex digits. The text itself is hashed, so it must be the same string that is
// passed with --data.
std::string id_of(const std::string& data_folder_as_typed) {
    const auto digest = encoding::sha256(data_folder_as_typed);
    return encoding::hex_lower(std::span(digest).first(6));
}

// The exact line expected from the agent, including the order of its members. Name and rank are
// inserted as ready JSON, so the caller passes either null or a text with its own quotation marks;
// the id gets its marks here.
std::string account_line(bool signed_in, bool allowed, const std::string& name, const std::string& id,
                         const std::string& rank) {
    return std::string(R"({"event":"account","signed_in":)") + (signed_in ? "true" : "false") +
           R"(,"allowed":)" + (allowed ? "true" : "false") + R"(,"name":)" + name + R"(,"id":")" + id +
           R"(","rank":)" + rank + "}";
}

// Gives each test a devstack process that approves sign-ins by itself and a user whose environment
// points the agent at it, so a session from one test is not there in the next.
class AccountCommand : public ::testing::Test {
protected:
    AccountCommand() : devstack_(LUMENRIFT_DEVSTACK_PATH, {"--auto-approve"}) {
        user_.environment.merge(devstack_.agent_environment());
    }

    std::string data() const { return user_.folder("data"); }
    // Runs one command to its end. The data folder is the same each time, so a later run finds the
    // session an earlier one stored.
    ProgramRun account(const std::string& word) const { return user_.run({"--data", data(), "account", word}); }

    // `account sign-in` with a launcher on its standard input; `opener` stands
    // in for the browser.
    std::unique_ptr<ChildProcess> start_sign_in(const std::string& opener) const {
        // Returns while the agent is still running. Its input is a pipe because the tests write
        // pasted addresses to it, and because closing it is a way to stop the sign-in.
        return user_.start({"--data", data(), "account", "sign-in"},
                           {{"LUMENRIFT_OPEN_URL", opener}, {"LUMENRIFT_TEST_PAGE", page_file()}},
                           ChildProcess::Input::piped);
    }

    // The sign-in address the agent announced, once it did.
    static std::string wait_for_sign_in_url(ChildProcess& agent) {
        // Waits for the event by its opening text, then reads the address from the parsed line.
        // Any step that fails gives an empty string, which the caller has to check for.
        if (!agent.wait_for_output(R"({"event":"sign_in","url":")")) return {};
        const auto sign_in = events_of(agent.out(), "sign_in");
        return sign_in.empty() ? std::string() : std::string(json::string_member(sign_in.front(), "url").value_or(""));
    }

    // Where the devstack's sign-in page sends the browser back to.
    std::string redirect_target(const std::string& sign_in_url) const {
        // Asks for the sign-in page itself but doesn't follow the redirect, so the test holds the
        // address a person would copy from the browser. The base address is cut off because the
        // request takes only a port and a path.
        const std::string service = devstack_.agent_environment().at("LUMENRIFT_SERVICE_URL");
        if (!sign_in_url.starts_with(service)) return {};
        const auto reply = http_request(devstack_.service_port(), get(sign_in_url.substr(service.size())));
        return reply && reply->status == 302 ? reply->header("location") : std::string();
    }

    std::string page_file() const { return (user_.home() / "page.html").string(); }

    std::vector<boost::json::object> sessions() const {
        std::vector<boost::json::object> found;
        const auto reply = http_request(devstack_.service_port(), get("/dev/sessions"));
        // Kept as a named object because the list below points into it. If the service can't be
        // reached or its answer can't be read, the result is an empty list.
        const auto body = reply ? reply->json() : std::nullopt;
        if (const auto* list = body ? json::array_member(*body, "sessions") : nullptr)
            for (const auto& session : *list) found.push_back(session.as_object());
        return found;
    }

    // Built before the user, since the constructor takes the user's environment from it, and
    // destroyed after the user.
    DevstackProcess devstack_;
    AgentUser user_;
};

TEST_F(AccountCommand, SignInThroughARealBrowser) {
    const std::string id = id_of(data());
    const auto before = account("status");
    EXPECT_EQ(before.exit_status, 0) << before.err;
    EXPECT_EQ(lines_of(before.out),
              (std::vector<std::string>{std::string(hello_event), account_line(false, false, "null", id, "null")}))
        << "a new installation that is signed out may not share";

    auto agent = start_sign_in(std::string(LUMENRIFT_E2E_SOURCE_DIR) + "/open_in_chromium");
    const std::string url = wait_for_sign_in_url(*agent);
    EXPECT_TRUE(url.starts_with(devstack_.agent_environment().at("LUMENRIFT_SERVICE_URL") +
                                "/api/auth/discord/start?app=1&challenge="))
        << url;
    // Allows a full minute, because a real browser has to start, load the page and follow the
    // redirect before the agent can answer.
    ASSERT_TRUE(agent->wait_for_output(R"({"event":"account")", 60s)) << agent->out() << agent->err();
    EXPECT_EQ(agent->wait(), 0);
    const auto lines = lines_of(agent->out());
    // The four are hello, the signing_in status, the sign_in event with the address, and the
    // account. The third was already read for the address above.
    ASSERT_EQ(lines.size(), 4u) << agent->out();
    EXPECT_EQ(lines[0], hello_event);
    EXPECT_EQ(lines[1], R"({"event":"status","state":"signing_in"})");
    EXPECT_EQ(lines[3], account_line(true, true, R"("Player 1")", id, R"("free")"));
    // The browser writes the page down a moment after the agent has answered it.
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    while (!fs::exists(page_file()) && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(50ms);
    EXPECT_NE(read_text(page_file()).find("You can return to Lumenrift now."), std::string::npos)
        << "the browser shows the agent's return page";

    // The session survives the process, protected.
    const auto stored = sessions();
    ASSERT_EQ(stored.size(), 1u);
    const std::string session(*json::string_member(stored[0], "session"));
    const std::string file = read_text(fs::path(data()) / "app-session.json");
    EXPECT_TRUE(file.starts_with(R"({"enc":")")) << file;
    // Looks for the very session the service lists, so the check doesn't depend on how the file is
    // laid out.
    EXPECT_EQ(file.find(session), std::string::npos) << "the session is never stored in the clear";
    // A new process answers here, so the session must have been read back from the file. Index 1
    // is the line after hello.
    EXPECT_EQ(lines_of(account("status").out)[1], account_line(true, true, R"("Player 1")", id, R"("free")"));
    EXPECT_EQ(lines_of(account("sign-in").out),
              (std::vector<std::string>{std::string(hello_event), account_line(true, true, R"("Player 1")", id, R"("free")")}))
        << "a person who may share already is not sent to the browser again";

    // Signing out ends the session at the service too.
    const auto out = account("sign-out");
    EXPECT_EQ(lines_of(out.out)[1], account_line(false, false, "null", id, "null"));
    EXPECT_FALSE(fs::exists(fs::path(data()) / "app-session.json"));
    // A revoked session stays in the devstack's list with a mark, so the first entry can still be
    // read after the sign-out.
    EXPECT_EQ(sessions()[0].at("revoked"), true);
}

TEST_F(AccountCommand, SignInWithAPastedAddress) {
    // This program succeeds without doing anything, so the sign-in can finish only through the
    // address written to the agent's input.
    auto agent = start_sign_in("/bin/true");  // the browser is elsewhere
    const std::string url = wait_for_sign_in_url(*agent);
    const std::string target = redirect_target(url);
    ASSERT_TRUE(target.starts_with("http://127.0.0.1:")) << url << " -> " << target;

    // What a launcher may send meanwhile: ignored lines, refused lines, then the address.
    const std::string port = target.substr(17, target.find('/', 17) - 17);
    // A valid port that differs from the real one: 50123 becomes 50124, and 65535 wraps round to
    // 1. The different port is what makes the address count as one from an older attempt.
    const std::string older = "http://127.0.0.1:" + std::to_string((std::stoi(port) % 65535) + 1) + "/?code=x";
    // The two commands and the empty line are passed over without output, the older address gives
    // an error line, and the right address is accepted even in quotation marks. That makes five
    // lines: the usual three, the error and the account.
    ASSERT_TRUE(agent->write_input("claim castle\nrelease\n\n" + older + "\n\"" + target + "\"\n"));
    ASSERT_TRUE(agent->wait_for_output(R"({"event":"account")", 30s)) << agent->out() << agent->err();
    EXPECT_EQ(agent->wait(), 0);
    const auto lines = lines_of(agent->out());
    ASSERT_EQ(lines.size(), 5u) << agent->out();
    EXPECT_EQ(lines[3], R"({"event":"error","message":"That address is from an older attempt. Use the one from the link shown now."})");
    EXPECT_EQ(lines[4], account_line(true, true, R"("Player 1")", id_of(data()), R"("free")"));
}

TEST_F(AccountCommand, PastingAnAddressTheListenerRefuses) {
    auto agent = start_sign_in("/bin/true");
    const std::string target = redirect_target(wait_for_sign_in_url(*agent));
    ASSERT_FALSE(target.empty());
    // Keeps the right port, so the address is not taken for an older attempt and gets as far as
    // the listener, which refuses the code.
    const std::string refused = target.substr(0, target.find("/?")) + "/?code=short";
    ASSERT_TRUE(agent->write_input(refused + "\n"));
    EXPECT_TRUE(agent->wait_for_output(R"({"event":"error","message":"The sign-in did not accept that address."})"))
        << agent->out();
    // A refused address doesn't end the attempt: the same process still takes the right one.
    ASSERT_TRUE(agent->write_input(target + "\n"));
    EXPECT_TRUE(agent->wait_for_output(R"({"event":"account","signed_in":true)")) << agent->out();
    EXPECT_EQ(agent->wait(), 0);
}

TEST_F(AccountCommand, StopOrClosedInputWhileTheSignInWaits) {
    // A stop command and a closed input must end the same way, with exit status 0 and one stopped
    // status as the last line.
    for (const bool close_input : {false, true}) {
        auto agent = start_sign_in("/bin/true");
        ASSERT_FALSE(wait_for_sign_in_url(*agent).empty());
        if (close_input) {
            agent->close_input();
        } else {
            // The spaces around the word show that the line is trimmed before it is compared.
            ASSERT_TRUE(agent->write_input("  stop  \n"));
        }
        EXPECT_EQ(agent->wait(), 0);
        const auto lines = lines_of(agent->out());
        ASSERT_EQ(lines.size(), 4u) << agent->out();
        EXPECT_EQ(lines[3], R"({"event":"status","state":"stopped"})") << "and nothing after it";
    }
    // The sign-in page was not opened in either round, so no code was given out that could have
    // become a session.
    EXPECT_TRUE(sessions().empty());
}

TEST_F(AccountCommand, SignInDeniedInTheBrowser) {
    // Must be set before redirect_target asks for the page, because the devstack decides between a
    // code and a refusal when it answers that request.
    ASSERT_TRUE(http_request(devstack_.service_port(), post("/dev/sign-in", {{"deny", true}})));
    auto agent = start_sign_in("/bin/true");
    const std::string target = redirect_target(wait_for_sign_in_url(*agent));
    ASSERT_NE(target.find("/?error=access_denied"), std::string::npos) << target;
    ASSERT_TRUE(agent->write_input(target + "\n"));
    // A refusal by the person is a normal end: the agent reports the account as signed out and
    // exits with 0.
    EXPECT_TRUE(agent->wait_for_output(R"({"event":"account")")) << agent->out();
    EXPECT_EQ(agent->wait(), 0);
    EXPECT_EQ(lines_of(agent->out()).back(), account_line(false, false, "null", id_of(data()), "null"));
}

TEST_F(AccountCommand, SignOutWhileSignedOutStillAnswers) {
    const auto out = account("sign-out");
    EXPECT_EQ(out.exit_status, 0);
    // With nothing to sign out of, the answer is the same account line as after a real sign-out,
    // so a launcher needs no special case.
    EXPECT_EQ(lines_of(out.out), (std::vector<std::string>{std::string(hello_event),
                                                            account_line(false, false, "null", id_of(data()), "null")}));
}

}  // namespace
}  // namespace lumenrift::testing
