/*
 * Tests how the account's state lives in memory and on disk: saving and clearing the session, the
 * install record, and the refresh that asks the service for config and status. The fixture ties an
 * account to a temporary folder, a fixed clock and a protector that does not encrypt, so files and
 * times can be compared exactly. A refresh runs as a coroutine on the fixture's io_context until
 * nothing is left to do, after which the tests look at a snapshot, the session file and the
 * requests the server received.
 */
#include "account/account.hpp"
#include "account/app_session_file.hpp"
#include "account/install_record.hpp"
#include "account/refresh.hpp"
#include "state/state_path.hpp"
#include "support/scripted_http_server.hpp"
#include "support/temp_folder.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/thread_pool.hpp>
#include <gtest/gtest.h>

#include <exception>
#include <filesystem>

namespace lumenrift::account {
namespace {

namespace fs = std::filesystem;
using lumenrift::testing::ScriptedHttpServer;
using lumenrift::testing::TempFolder;

// Tests that need a later time add to this, so a value taken anew can be told from one that was
// kept.
constexpr std::int64_t clock_now = 1'750'000'000'000;

// Protecting just copies the bytes and the reverse copies them back, so one instance can read what
// another wrote. With `works` false only the protecting step fails; the first function still
// answers true.
SecretProtector clear_protector(bool works = true) {
    return {
        [] { return true; },
        [works](std::span<const std::uint8_t> plain) -> Result<std::vector<std::uint8_t>> {
            if (!works) return fail("no key");
            return std::vector<std::uint8_t>(plain.begin(), plain.end());
        },
        [](std::span<const std::uint8_t> blob) -> Result<std::string> { return std::string(blob.begin(), blob.end()); },
    };
}

// Accounts hold a pointer to `pool` and the executor of `io`, so an account must not outlive the
// fixture.
class AccountFixture : public ::testing::Test {
protected:
    std::shared_ptr<Account> make_account(const std::string& base_url, bool protection_works = true) {
        AccountSetup setup;
        setup.base_url = base_url;
        setup.data_folder = folder.path();
        setup.executor = io.get_executor();
        setup.blocking_pool = &pool;
        setup.protector = clear_protector(protection_works);
        setup.clock = [] { return clock_now; };
        return std::make_shared<Account>(std::move(setup), "lr_token");
    }

    void run_refresh(const std::shared_ptr<Account>& account) {
        // An exception in the coroutine reaches only the completion handler. It is carried out of
        // there and thrown again so that the test fails instead of going on with a half-done
        // refresh.
        std::exception_ptr failure;
        boost::asio::co_spawn(io, refresh(account), [&](std::exception_ptr e) { failure = e; });
        io.run();
        // run() leaves the context stopped once it is out of work; without this, a second refresh
        // in the same test would never start.
        io.restart();
        if (failure) std::rethrow_exception(failure);
    }

    fs::path session_file() const { return state::state_path(folder.path(), state::app_session_file); }

    TempFolder folder;
    boost::asio::io_context io;
    boost::asio::thread_pool pool{2};
};

std::string answer(int status, const std::string& body) {
    return ScriptedHttpServer::reply_with(status, body, "content-type: application/json\r\n");
}

TEST_F(AccountFixture, SaveWritesTheFileAndClearDeletesIt) {
    // Saving and clearing are local, so the address need not lead to a server.
    auto account = make_account("http://127.0.0.1:1");
    save_session(*account);
    EXPECT_FALSE(fs::exists(session_file())) << "no session, nothing written";

    account->state.session = "abc";
    account->state.discord_name = "Ann";
    save_session(*account);
    // Reads the file through a protector of its own, so the values can only come from the disk.
    const AccountState stored = read_app_session(lumenrift::testing::read_text(session_file()), clear_protector());
    EXPECT_EQ(stored.session, "abc");
    EXPECT_EQ(stored.discord_name, "Ann");

    // Gives the status fields values other than their defaults, so that the checks below show
    // clear_session resetting them as well as the session.
    account->state.kind = StatusKind::fresh;
    account->state.last_good = LastGood{1, true};
    // The ended session is handed back to the caller. The second call further down finds neither
    // session nor file and returns nothing.
    EXPECT_EQ(clear_session(*account), "abc");
    EXPECT_FALSE(fs::exists(session_file()));
    const AccountState cleared = snapshot(*account);
    EXPECT_FALSE(cleared.session);
    EXPECT_FALSE(cleared.discord_name);
    EXPECT_FALSE(cleared.last_good);
    EXPECT_EQ(cleared.kind, StatusKind::unknown);
    EXPECT_EQ(clear_session(*account), std::nullopt) << "a missing file is fine";
}

TEST_F(AccountFixture, SessionThatCannotBeProtectedLivesInMemoryOnly) {
    // Stands for the file of an earlier run. When the new session cannot be protected, saving has
    // to delete this file, not just leave it alone.
    lumenrift::testing::write_text(session_file(), R"({"session":"old"})");
    auto account = make_account("http://127.0.0.1:1", false);
    account->state.session = "new";
    save_session(*account);
    EXPECT_FALSE(fs::exists(session_file())) << "the old session must not come back in the next run";
    EXPECT_EQ(snapshot(*account).session, "new");
}

TEST_F(AccountFixture, InstallRecordIsWrittenOnceAndRemembersWhetherATokenWasThere) {
    const auto record_file = state::state_path(folder.path(), state::install_record_file);
    const auto first = load_install_record(folder.path(), [] { return clock_now; });
    EXPECT_FALSE(first.existing_install);
    EXPECT_EQ(first.installed_at, clock_now);
    EXPECT_EQ(lumenrift::testing::read_text(record_file), R"({"installedAt":1750000000000,"existingInstall":false})");

    lumenrift::testing::write_text(state::state_path(folder.path(), state::device_token_file), "{}");
    // The later clock would show if the record were made again: installed_at has to stay at
    // clock_now, not move to clock_now + 5.
    const auto again = load_install_record(folder.path(), [] { return clock_now + 5; });
    EXPECT_FALSE(again.existing_install) << "a token made after the record does not count";
    EXPECT_EQ(again.installed_at, clock_now);

    lumenrift::testing::write_text(record_file, "damaged");
    // The token file written above is still there, so the new record says true where the first one
    // said false, and it takes the current time.
    const auto remade = load_install_record(folder.path(), [] { return clock_now + 5; });
    EXPECT_TRUE(remade.existing_install) << "a damaged record is made again from what is there now";
    EXPECT_EQ(remade.installed_at, clock_now + 5);

    // A fraction, a negative number and null all read as time 0. The record still counts as
    // readable: had it been made again, installed_at would be clock_now.
    for (const char* odd_time : {"1.5", "-5", "null"}) {
        lumenrift::testing::write_text(record_file,
                                       std::string(R"({"installedAt":)") + odd_time + R"(,"existingInstall":true})");
        const auto odd = load_install_record(folder.path(), [] { return clock_now; });
        EXPECT_TRUE(odd.existing_install) << odd_time;
        EXPECT_EQ(odd.installed_at, 0) << odd_time;
    }
}

TEST_F(AccountFixture, RefreshTakesTheStatusAnswer) {
    // The replies are used in order: the first answers the config request, the second the status
    // request.
    ScriptedHttpServer service(ScriptedHttpServer::ThenSilent{{
        answer(200, R"({"graceUntil":1.5e12,"serverNow":7})"),
        answer(200, R"({"member":false,"reason":"left","discordName":"Bo","plan":{"id":"pro","name":"Pro"},)"
                    R"("rank":"vip","graceUntil":1760000000000,"serverNow":1750000000100})"),
    }});
    auto account = make_account(service.base_url());
    account->state.session = "sess";
    run_refresh(account);

    const AccountState state = snapshot(*account);
    EXPECT_EQ(state.kind, StatusKind::fresh);
    EXPECT_EQ(state.status, (StatusRecord{false, "left"}));
    // The time comes from our own clock, not from the answer's serverNow.
    EXPECT_EQ(state.last_good, (LastGood{clock_now, false}));
    EXPECT_EQ(state.discord_name, "Bo");
    EXPECT_EQ(state.plan, (Plan{"pro", "Pro"}));
    EXPECT_EQ(state.rank, "vip");
    // The status answer's values replace those of the config answer. 1'750'000'000'100 is the
    // server's time and the last field our own, so the two clocks can be told apart.
    EXPECT_EQ(state.grace, (Grace{true, 1'760'000'000'000, 1'750'000'000'100, clock_now}));

    const auto requests = service.requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_TRUE(requests[0].starts_with("GET /api/app/config ")) << requests[0];
    EXPECT_EQ(requests[0].find("authorization"), std::string::npos) << "config is asked without the session";
    EXPECT_TRUE(requests[1].starts_with("GET /api/app/status ")) << requests[1];
    EXPECT_NE(requests[1].find("Bearer sess"), std::string::npos);
    // The refresh also saved its result, without a call to save_session here.
    EXPECT_EQ(read_app_session(lumenrift::testing::read_text(session_file()), clear_protector()).last_good,
              (LastGood{clock_now, false}));
}

TEST_F(AccountFixture, RefreshKeepsWhatAnAnswerLeavesOut) {
    // The status answer has an empty name, a plan with an id but no name, and no rank, graceUntil
    // or serverNow. The account is filled beforehand so that kept values can be seen.
    ScriptedHttpServer service(ScriptedHttpServer::ThenSilent{{
        answer(200, R"({"graceUntil":1.5e12})"),
        answer(200, R"({"member":true,"discordName":"","plan":{"id":"pro"}})"),
    }});
    auto account = make_account(service.base_url());
    account->state.session = "sess";
    account->state.discord_name = "Kept";
    account->state.plan = Plan{"free", "Free"};
    account->state.rank = "member";
    run_refresh(account);

    const AccountState state = snapshot(*account);
    EXPECT_EQ(state.status, (StatusRecord{true, std::nullopt}));
    EXPECT_EQ(state.discord_name, "Kept") << "an empty name changes nothing";
    EXPECT_EQ(state.plan, (Plan{"free", "Free"})) << "a plan without rank changes nothing";
    // The config answer's 1.5e12 is not in the final grace, which is unset with an end of 0.
    EXPECT_EQ(state.grace, (Grace{false, 0, clock_now, clock_now})) << "serverNow falls back to our own time";
}

TEST_F(AccountFixture, RefreshEndsARejectedSession) {
    ScriptedHttpServer service(ScriptedHttpServer::ThenSilent{{
        answer(200, R"({"graceUntil":null,"serverNow":1})"),
        answer(401, R"({"error":"no"})"),
    }});
    auto account = make_account(service.base_url());
    account->state.session = "sess";
    // Puts the file in place first; otherwise its absence after the refresh would prove nothing.
    save_session(*account);
    ASSERT_TRUE(fs::exists(session_file()));
    run_refresh(account);

    const AccountState state = snapshot(*account);
    EXPECT_FALSE(state.session);
    // Differs from a plain clear_session, which leaves the kind unknown: the 401 is remembered as
    // the cause.
    EXPECT_EQ(state.kind, StatusKind::rejected);
    EXPECT_FALSE(fs::exists(session_file()));
}

TEST_F(AccountFixture, RefreshWithoutAnswersOrSession) {
    {
        auto account = make_account("http://127.0.0.1:1");  // nothing listens on port 1
        account->state.session = "sess";
        account->state.kind = StatusKind::fresh;
        account->state.grace = Grace{true, 1, 2, 3};
        // Without any answer the kind drops from fresh to unknown, but the session survives: only
        // a rejection ends it, not an unreachable service.
        run_refresh(account);
        const AccountState state = snapshot(*account);
        EXPECT_EQ(state.kind, StatusKind::unknown);
        EXPECT_EQ(state.session, "sess");
        EXPECT_EQ(state.grace, (Grace{true, 1, 2, 3})) << "no config answer leaves the grace";
    }
    {
        // A failed config answer does not stop the refresh from completing, and without a session
        // no status request follows.
        ScriptedHttpServer service(answer(500, "{}"));
        auto account = make_account(service.base_url());
        run_refresh(account);
        EXPECT_EQ(service.requests().size(), 1u) << "signed out: only the config is asked";
    }
}

}  // namespace
}  // namespace lumenrift::account
