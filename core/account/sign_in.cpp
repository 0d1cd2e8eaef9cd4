#include "account/sign_in.hpp"

#include "account/callback_listener.hpp"
#include "account/proof_key.hpp"
#include "account/refresh.hpp"
#include "account/sign_in_exchange.hpp"
#include "account/sign_in_slot.hpp"
#include "runtime/blocking_pool.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <exception>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

namespace lumenrift::account {

namespace asio = boost::asio;
namespace bjson = boost::json;
using boost::system::error_code;

namespace {

std::string sign_in_page_url(const std::string& base_url, const std::string& challenge, std::uint16_t port) {
    return base_url + "/api/auth/discord/start?app=1&challenge=" + challenge + "&port=" + std::to_string(port);
}

// Runs on its own strand. Every way out of the wait for the browser goes
// through the one inbox: a callback from a connection, a cancel, the timeout.
asio::awaitable<bjson::object> run_flow(std::shared_ptr<Account> account, std::shared_ptr<SignInSlot> slot,
                                        QueueReceiver<SignInInput> inbox) {
    const auto& inbox_sender = slot->inbox;
    const auto& setup = account->setup;
    const auto key = make_proof_key();
    auto opened = CallbackListener::open(setup.executor);
    if (!opened) co_return sign_in_failure("browser");
    const auto listener = std::move(*opened);
    const auto url = sign_in_page_url(setup.base_url, key.challenge, listener->port());

    asio::steady_timer timeout(co_await asio::this_coro::executor);
    timeout.expires_after(setup.timings.sign_in_timeout);
    timeout.async_wait([inbox_sender](error_code ec) {
        if (!ec) inbox_sender.push(SignInTimedOut{});
    });
    // A result that arrives after the flow ended is refused by the closed
    // inbox, and so dropped.
    listener->start(
        setup.timings.callback_read_timeout, [inbox_sender](CallbackResult result) { inbox_sender.push(std::move(result)); },
        setup.on_fault);

    // The opener may start a program or wait on the network: blocking work.
    // A flow cancelled before it gets there never shows the page.
    bool shown = false;
    const bool opened_before_cancel = co_await runtime::run_blocking(
        *setup.blocking_pool, [&] { return slot->unless_cancelled([&] { shown = setup.opener(url); }); });
    std::optional<SignInInput> input;
    if (shown) input = co_await inbox.async_pop(asio::use_awaitable);
    listener->close();
    timeout.cancel();
    if (!opened_before_cancel) co_return sign_in_failure("cancelled");
    if (!shown) co_return sign_in_failure("browser");
    // The flow holds a sender itself, so the inbox never reports closed; were it to, that is a cancel too.
    if (!input || std::holds_alternative<SignInCancelled>(*input)) co_return sign_in_failure("cancelled");
    if (std::holds_alternative<SignInTimedOut>(*input)) co_return sign_in_failure("timeout");
    const auto& result = std::get<CallbackResult>(*input);
    if (const auto* error = std::get_if<CallbackError>(&result)) co_return sign_in_failure(error->error);
    co_return co_await exchange_sign_in_code(account, *slot, std::get<CallbackCode>(result).code, key.verifier);
}

// Publishes the outcome to every waiter and frees the slot for a later sign-in.
void finish_flow(Account& account, const std::shared_ptr<SignInSlot>& slot, bjson::object outcome) {
    const std::lock_guard lock(account.mutex);
    if (account.sign_in_slot == slot) account.sign_in_slot.reset();
    slot->outcome.set(std::move(outcome));
}

void start_flow(const std::shared_ptr<Account>& account, const std::shared_ptr<SignInSlot>& slot,
                QueueReceiver<SignInInput> inbox) {
    asio::co_spawn(asio::make_strand(account->setup.executor), run_flow(account, slot, std::move(inbox)),
                   [account, slot](const std::exception_ptr& failure, bjson::object outcome) {
                       // Only a fault of the program itself ends the flow by an
                       // exception; the waiters are released all the same.
                       if (failure && account->setup.on_fault)
                           account->setup.on_fault(runtime::fault_line("the sign-in", failure));
                       finish_flow(*account, slot, failure ? sign_in_failure("unreachable") : std::move(outcome));
                   });
}

}  // namespace

std::shared_ptr<SignInSlot> begin_sign_in(const std::shared_ptr<Account>& account) {
    std::shared_ptr<SignInSlot> slot;
    std::optional<QueueReceiver<SignInInput>> inbox;
    {
        const std::lock_guard lock(account->mutex);
        slot = account->sign_in_slot;
        if (!slot) {
            auto queue = make_queue<SignInInput>();
            slot = std::make_shared<SignInSlot>();
            slot->inbox = std::move(queue.sender);
            inbox.emplace(std::move(queue.receiver));
            account->sign_in_slot = slot;
        }
    }
    if (inbox) start_flow(account, slot, std::move(*inbox));
    return slot;
}

asio::awaitable<bjson::object> finish_sign_in(std::shared_ptr<Account> account, std::shared_ptr<SignInSlot> slot) {
    auto outcome = co_await slot->outcome.async_wait(asio::use_awaitable);
    co_await refresh(account);
    co_return outcome;
}

asio::awaitable<bjson::object> sign_in(std::shared_ptr<Account> account) {
    auto slot = begin_sign_in(account);
    co_return co_await finish_sign_in(std::move(account), std::move(slot));
}

void cancel_sign_in(Account& account) {
    std::shared_ptr<SignInSlot> slot;
    {
        const std::lock_guard lock(account.mutex);
        slot = account.sign_in_slot;
    }
    // Ends the wait for the browser; a page not yet opened is not opened, and
    // a session not yet taken in is not taken in (nor saved).
    if (!slot) return;
    slot->cancel();
    slot->inbox.push(SignInCancelled{});
}

}  // namespace lumenrift::account
