#pragma once
// The account of a host-app command: the service of this build, the sign-in
// page shown through the launcher, and the command's runtime.

#include "account/load_account.hpp"
#include "runtime/blocking_pool_fwd.hpp"

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include <filesystem>

namespace lumenrift::share {

boost::asio::awaitable<account::LoadedAccount> load_host_account(std::filesystem::path data_folder,
                                                                 boost::asio::any_io_executor executor,
                                                                 boost::asio::thread_pool& blocking_pool);

}  // namespace lumenrift::share
