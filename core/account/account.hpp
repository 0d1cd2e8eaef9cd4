#pragma once
// The person a host-app command acts for: the app session the web service
// issued and what the service last said about them. One per process, shared
// by every task that needs it. Everything that changes sits behind one mutex,
// which is never held across a request.

#include "http/request_cancel.hpp"
#include "result.hpp"
#include "runtime/blocking_pool_fwd.hpp"
#include "runtime/task_end.hpp"

#include <boost/asio/any_io_executor.hpp>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace lumenrift::account {

// `unknown`: no usable status answer yet; `rejected`: the service refused the
// session; `fresh`: the last status answer was a success.
enum class StatusKind { unknown, rejected, fresh };

struct StatusRecord {
    bool member = false;
    std::optional<std::string> reason;
    friend bool operator==(const StatusRecord&, const StatusRecord&) = default;
};

// When the service last answered, and what it said.
struct LastGood {
    std::int64_t at = 0;  // ms since 1970
    bool member = false;
    friend bool operator==(const LastGood&, const LastGood&) = default;
};

struct Grace {
    bool has_grace_until = false;
    std::int64_t grace_until = 0;  // server time, ms
    std::int64_t server_now = 0;   // server time when answered, ms
    std::int64_t fetched_at = 0;   // our clock when answered, ms
    friend bool operator==(const Grace&, const Grace&) = default;
};

struct Plan {
    std::string id;
    std::string name;
    friend bool operator==(const Plan&, const Plan&) = default;
};

// The part of the account that changes. A signed-out account has only
// `kind` (and, from the config answer, `grace`).
struct AccountState {
    std::optional<std::string> session;
    std::optional<std::string> discord_name;
    StatusKind kind = StatusKind::unknown;
    std::optional<StatusRecord> status;
    std::optional<LastGood> last_good;
    std::optional<Plan> plan;
    std::optional<std::string> rank;
    std::optional<Grace> grace;
};

// How the session is kept safe on disk; the system's protection by default.
struct SecretProtector {
    std::function<bool()> available;
    std::function<Result<std::vector<std::uint8_t>>(std::span<const std::uint8_t>)> protect;
    std::function<Result<std::string>(std::span<const std::uint8_t>)> unprotect;
};
SecretProtector system_protector();

// Milliseconds since 1970 (0 for earlier clock values).
using Clock = std::function<std::int64_t()>;
std::int64_t system_clock_ms();

// Shows the sign-in page to the user; false when it could not.
using SignInOpener = std::function<bool(const std::string& url)>;

struct AccountTimings {
    std::chrono::milliseconds sign_in_timeout{600'000};
    std::chrono::milliseconds callback_read_timeout{2'000};
};

struct SignInSlot;  // the sign-in flow running in this process (sign_in.hpp)

// Everything a process's account is built from; `load_account` fills it from
// the data folder and the settings, tests build it by hand.
struct AccountSetup {
    std::string base_url;
    std::filesystem::path data_folder;
    SignInOpener opener;
    boost::asio::any_io_executor executor;      // where the sign-in flow and its listener run
    boost::asio::thread_pool* blocking_pool = nullptr;  // requests and file protection
    http::RequestCancel requests;  // the owner's: ends the requests in flight
    SecretProtector protector = system_protector();
    Clock clock = system_clock_ms;
    AccountTimings timings;
    // Told of a fault of the program in the sign-in's own tasks, which then
    // end the sign-in as a failure. Nothing: not told.
    runtime::FaultSink on_fault;
};

struct Account {
    explicit Account(AccountSetup setup_in, std::string device_token_in)
        : setup(std::move(setup_in)), device_token(std::move(device_token_in)) {}

    const AccountSetup setup;
    const std::string device_token;  // of the data folder, read once

    mutable std::mutex mutex;
    AccountState state;                         // guarded by `mutex`
    std::shared_ptr<SignInSlot> sign_in_slot;   // guarded by `mutex`
};

// A copy taken under the mutex.
AccountState snapshot(const Account& account);

// Writes app-session.json for the current session (or deletes it when the
// session cannot be protected, so that it lives in this process only). Does
// nothing without a session.
void save_session(Account& account);

// Forgets the session and every status field and deletes app-session.json.
// Returns the session that was there.
std::optional<std::string> clear_session(Account& account);

}  // namespace lumenrift::account
