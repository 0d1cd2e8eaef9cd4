#pragma once
// An owner's hold on the blocking requests it makes: cancel() ends those in
// flight within moments, as failures, and fails every later one before it is
// sent, so that an owner that ends does not wait for a slow service. Copies
// share one state; a request keeps it while it runs on a blocking thread,
// however soon its owner goes. One nobody cancels lets its requests end by
// their own limits.

#include <memory>
#include <utility>

namespace lumenrift::http {

class RequestCancel {
public:
    RequestCancel();

    // Any thread; once cancelled, always cancelled.
    void cancel() const;
    bool cancelled() const;

    // For the transfer loop: a cancel wakes the libcurl multi handle `multi`
    // while it is entered. False, and not entered, once cancelled.
    bool enter(void* multi) const;
    void leave(void* multi) const;

private:
    struct State;
    std::shared_ptr<State> state_;
};

// Cancels at the end of the scope it is declared in: the requests of an
// owner end with the owner, whichever way it returns.
class CancelAtScopeEnd {
public:
    explicit CancelAtScopeEnd(RequestCancel cancel) : cancel_(std::move(cancel)) {}
    ~CancelAtScopeEnd() { cancel_.cancel(); }
    CancelAtScopeEnd(const CancelAtScopeEnd&) = delete;
    CancelAtScopeEnd& operator=(const CancelAtScopeEnd&) = delete;

private:
    RequestCancel cancel_;
};

}  // namespace lumenrift::http
