/*
 * Fills in the account setup for a host-app command and loads the account with it.
 */
#include "share/host_account.hpp"

#include "settings/settings.hpp"
#include "share/event_stream.hpp"
#include "share/sign_in_page.hpp"

namespace lumenrift::share {

boost::asio::awaitable<account::LoadedAccount> load_host_account(std::filesystem::path data_folder,
                                                                 boost::asio::any_io_executor executor,
                                                                 boost::asio::thread_pool& blocking_pool) {
    account::AccountSetup setup;
    setup.base_url = settings::current().service_base_url;
    setup.data_folder = std::move(data_folder);
    setup.opener = open_sign_in_page;
    setup.executor = std::move(executor);
    // Kept as a pointer and used later to deliver pasted addresses, so the pool must outlive the
    // account.
    setup.blocking_pool = &blocking_pool;
    // emit_event takes the output lock, so a fault may be reported from another thread.
    setup.on_fault = [](std::string line) { emit_event(event::Error{std::move(line)}); };
    co_return co_await account::load_account(std::move(setup));
}

}  // namespace lumenrift::share
