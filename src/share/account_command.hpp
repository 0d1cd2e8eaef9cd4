#pragma once

#include "result.hpp"
#include "runtime/blocking_pool_fwd.hpp"

#include <boost/asio/awaitable.hpp>

#include <filesystem>
#include <string>
#include <string_view>

namespace lumenrift::share {

// The 12 lowercase hex digits that name this installation to the launcher:
// the first 6 bytes of the SHA-256 of the data folder as typed.
std::string installation_id(std::string_view data_folder_as_typed);

// `account status | sign-in | sign-out`: ends with one account event (or with
// nothing more when the user stopped a sign-in).
boost::asio::awaitable<Status> run_account_command(std::filesystem::path data_folder, std::string data_folder_as_typed,
                                                   std::string word, boost::asio::thread_pool& blocking_pool);

}  // namespace lumenrift::share
