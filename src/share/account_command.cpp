#include "share/account_command.hpp"

#include "account/load_account.hpp"
#include "http/request_cancel.hpp"
#include "account/membership_gate.hpp"
#include "account/sign_out.hpp"
#include "encoding/hex.hpp"
#include "encoding/sha256.hpp"
#include "share/host_account.hpp"
#include "share/event_stream.hpp"
#include "share/host_input.hpp"
#include "share/host_sign_in.hpp"
#include "share/input_reader.hpp"

#include <boost/asio/this_coro.hpp>

#include <optional>
#include <span>

namespace lumenrift::share {

// The text is hashed as typed, so two spellings of one folder give two ids.
std::string installation_id(std::string_view data_folder_as_typed) {
    const auto digest = encoding::sha256(data_folder_as_typed);
    return encoding::hex_lower(std::span(digest).first(6));
}

boost::asio::awaitable<Status> run_account_command(std::filesystem::path data_folder, std::string data_folder_as_typed,
                                                   std::string word, boost::asio::thread_pool& blocking_pool) {
    const auto executor = co_await boost::asio::this_coro::executor;
    const account::LoadedAccount loaded = co_await load_host_account(std::move(data_folder), executor, blocking_pool);
    const auto& account = loaded.account;
    const auto& install = loaded.install;
    // A sign-in still asking the service when the command ends is not waited for.
    const auto requests = account->setup.requests;
    const http::CancelAtScopeEnd requests_end(requests);

    if (word == "sign-in" && !account::evaluate_gate(*account, install.existing_install).allowed) {
        auto [to_inbox, inbox] = make_queue<HostInput>();
        runtime::TaskGroup tasks(executor);
        // Read while the sign-in runs, however the input stands at its end.
        std::optional<InputReader> input(std::in_place);
        pump_input_lines(tasks, executor, input->take_lines(), to_inbox);
        // A stopped sign-in has said "stopped" and says nothing more.
        const auto signed_in = co_await run_host_sign_in(account, inbox, to_inbox, tasks);
        // Whatever its outcome, the sign-in and the reading end here.
        requests.cancel();
        input.reset();
        co_await end_command_tasks(tasks, to_inbox, inbox);
        if (!signed_in) co_return signed_in.failure();
        if (!*signed_in) co_return Status{};
    } else if (word == "sign-out") {
        co_await account::sign_out(account);
    }

    const auto state = account::snapshot(*account);
    emit_event(event::Account{
        .signed_in = state.session.has_value(),
        .allowed = account::evaluate_gate(*account, install.existing_install).allowed,
        .name = state.discord_name,
        .id = installation_id(data_folder_as_typed),
        .rank = state.plan ? state.rank : std::nullopt,
    });
    co_return Status{};
}

}  // namespace lumenrift::share
