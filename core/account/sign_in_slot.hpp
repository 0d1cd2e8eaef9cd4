#pragma once
// The sign-in flow running in this process, as the account holds it: how to
// reach the flow's inbox, and where its outcome is published to every caller
// of sign_in.

#include "account/callback_request.hpp"
#include "sync/once_value.hpp"
#include "sync/queue.hpp"

#include <boost/json/object.hpp>

#include <mutex>
#include <variant>

namespace lumenrift::account {

struct SignInCancelled {};
struct SignInTimedOut {};

// What ends the flow's wait for the browser: the first of these to arrive.
using SignInInput = std::variant<CallbackResult, SignInCancelled, SignInTimedOut>;

struct SignInSlot {
    QueueSender<SignInInput> inbox;
    OnceValue<boost::json::object> outcome;

    // Opening the page and taking in a session are steps with effects outside
    // the flow. Each runs whole before a cancel or not at all: once `cancel`
    // has returned, no step runs any more. False when it did not run.
    template <class Step>
    bool unless_cancelled(Step&& step) {
        const std::lock_guard lock(gate_);
        if (cancelled_) return false;
        step();
        return true;
    }
    void cancel() {
        const std::lock_guard lock(gate_);
        cancelled_ = true;
    }

private:
    std::mutex gate_;
    bool cancelled_ = false;
};

}  // namespace lumenrift::account
