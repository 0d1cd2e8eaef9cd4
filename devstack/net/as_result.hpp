#pragma once
// Awaits an operation and gives its error code as a value, with the rest of
// its results, instead of throwing it.

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace lumenrift::devstack {

inline constexpr auto as_result = boost::asio::as_tuple(boost::asio::use_awaitable);

}  // namespace lumenrift::devstack
