#pragma once
// The sign-in flow running in this process, as the account holds it: how to
// reach the flow's inbox, and where its outcome is published to every caller
// of sign_in.

#include "account/callback_request.hpp"
#include "sync/once_value.hpp"
#include "sync/queue.hpp"

#include <boost/json/object.hpp>

#include <variant>

namespace lumenrift::account {

struct SignInCancelled {};
struct SignInTimedOut {};

// What ends the flow's wait for the browser: the first of these to arrive.
using SignInInput = std::variant<CallbackResult, SignInCancelled, SignInTimedOut>;

struct SignInSlot {
    QueueSender<SignInInput> inbox;
    OnceValue<boost::json::object> outcome;
};

}  // namespace lumenrift::account
