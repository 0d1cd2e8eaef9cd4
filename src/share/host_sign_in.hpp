#pragma once
// A sign-in as a launcher sees it: a `signing_in` status, the browser, and
// the launcher's lines read meanwhile (stop, a pasted address).

#include "account/account.hpp"
#include "result.hpp"
#include "share/host_input.hpp"
#include "sync/queue.hpp"

#include <boost/asio/awaitable.hpp>

#include <memory>

namespace lumenrift::share {

// True when the sign-in ended by itself (whatever its outcome), false when
// the launcher said stop or closed its input, a failure on a fault of the
// program. `inbox` must carry the command's input lines; the sign-in's end
// arrives on it through `to_inbox`. The sign-in is a task of `tasks`: when
// stopped it has been cancelled, and ends within moments once the account's
// requests are.
boost::asio::awaitable<Result<bool>> run_host_sign_in(std::shared_ptr<account::Account> account,
                                              QueueReceiver<HostInput>& inbox, QueueSender<HostInput> to_inbox,
                                              runtime::TaskGroup& tasks);

}  // namespace lumenrift::share
