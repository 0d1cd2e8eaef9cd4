/*
 * Keeps a flag and a set of running libcurl multi handles behind one mutex; cancel() sets the flag
 * and wakes whatever is in the set.
 */
#include "http/request_cancel.hpp"

#include <curl/curl.h>

#include <mutex>
#include <set>

namespace lumenrift::http {

struct RequestCancel::State {
    std::mutex mutex;
    bool cancelled = false;          // guarded by mutex
    std::set<CURLM*> transfers;      // guarded by mutex
};

RequestCancel::RequestCancel() : state_(std::make_shared<State>()) {}

void RequestCancel::cancel() const {
    const std::lock_guard lock(state_->mutex);
    state_->cancelled = true;
    for (CURLM* multi : state_->transfers) curl_multi_wakeup(multi);
}

bool RequestCancel::cancelled() const {
    const std::lock_guard lock(state_->mutex);
    return state_->cancelled;
}

// Test and insert share one lock, so a cancel is either seen here or finds the handle to wake. A
// handle must leave before it is freed.
bool RequestCancel::enter(void* multi) const {
    const std::lock_guard lock(state_->mutex);
    if (state_->cancelled) return false;
    state_->transfers.insert(static_cast<CURLM*>(multi));
    return true;
}

void RequestCancel::leave(void* multi) const {
    const std::lock_guard lock(state_->mutex);
    state_->transfers.erase(static_cast<CURLM*>(multi));
}

}  // namespace lumenrift::http
