#include "share/host_sign_in.hpp"

#include "account/sign_in.hpp"
#include "share/event_stream.hpp"
#include "share/input_line.hpp"
#include "share/paste_delivery.hpp"
#include "share/sign_in_page.hpp"

#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <atomic>
#include <exception>
#include <memory>

namespace lumenrift::share {

namespace {

boost::asio::awaitable<void> sign_in_then_tell(std::shared_ptr<account::Account> account,
                                               std::shared_ptr<account::SignInSlot> slot, QueueSender<HostInput> to_inbox) {
    (void)co_await account::finish_sign_in(std::move(account), std::move(slot));
    to_inbox.push(SignInEnded{});
}

// The agent makes the pasted request itself; it may wait for seconds, so it
// runs beside the sign-in rather than in its way. Once the launcher has heard
// "stopped", it hears nothing more about it.
void deliver_in_background(boost::asio::thread_pool& pool, command::Paste paste,
                           std::shared_ptr<const std::atomic<bool>> stopped) {
    boost::asio::post(pool, [paste = std::move(paste), stopped = std::move(stopped)] {
        // Stopped before the pool got to it: the sign-in it would finish is over.
        if (*stopped) return;
        try {
            // Its answer, should it come after "stopped", is not written (see emit_event).
            if (auto message = deliver_pasted_address(paste.path, paste.port)) emit_event(event::Error{std::move(*message)});
        } catch (const std::exception&) {
            // Out of resources for a private connection: the user can paste again.
        }
    });
}

}  // namespace

boost::asio::awaitable<Result<bool>> run_host_sign_in(std::shared_ptr<account::Account> account, QueueReceiver<HostInput>& inbox,
                                              QueueSender<HostInput> to_inbox, runtime::TaskGroup& tasks) {
    emit_event(event::Status{"signing_in"});
    const auto stopped = std::make_shared<std::atomic<bool>>(false);
    // Begun here, not in the coroutine below: a stop taken from the inbox
    // before that coroutine first runs must find the flow to cancel.
    auto slot = account::begin_sign_in(account);
    auto end = command_task_end("the sign-in", to_inbox);
    tasks.spawn(co_await boost::asio::this_coro::executor, sign_in_then_tell(account, std::move(slot), std::move(to_inbox)),
                std::move(end));
    for (;;) {
        auto input = co_await inbox.async_pop(boost::asio::use_awaitable);
        if (input && std::holds_alternative<SignInEnded>(*input)) co_return true;
        if (auto* fault = input ? std::get_if<CommandFault>(&*input) : nullptr) {
            stopped->store(true);
            account::cancel_sign_in(*account);
            co_return fail(std::move(fault->line));
        }
        const auto* line = input ? std::get_if<InputLine>(&*input) : nullptr;
        if (input && line == nullptr) continue;  // nothing else is running yet

        HostCommand command = command::Stop{};
        if (line != nullptr && line->failure) emit_event(event::Error{*line->failure});
        if (line != nullptr && line->line) {
            const auto pending = pending_sign_in_url();
            command = parse_input_line(*line->line, pending ? std::optional<std::string_view>(*pending) : std::nullopt);
        }
        if (std::holds_alternative<command::Stop>(command)) {
            stopped->store(true);
            account::cancel_sign_in(*account);
            emit_event(event::Status{"stopped"});
            co_return false;
        }
        if (auto* paste = std::get_if<command::Paste>(&command)) {
            deliver_in_background(*account->setup.blocking_pool, std::move(*paste), stopped);
        } else if (auto* message = std::get_if<command::Message>(&command)) {
            emit_event(event::Error{std::move(message->text)});
        }
    }
}

}  // namespace lumenrift::share
