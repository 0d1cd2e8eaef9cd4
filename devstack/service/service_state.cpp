/*
 * Keeps the service's options, guards its public address with the mutex and tells the time.
 */
#include "service/service_state.hpp"

#include <chrono>
#include <utility>

namespace lumenrift::devstack {

ServiceState::ServiceState(ServiceOptions options) : options_(std::move(options)) {}

void ServiceState::set_public_base(std::string url) {
    // `mutex` is not recursive, so the caller must not hold it here or in public_base.
    const std::lock_guard lock(mutex);
    public_base_ = std::move(url);
}

std::string ServiceState::public_base() const {
    const std::lock_guard lock(mutex);
    return public_base_;
}

std::int64_t ServiceState::now_ms() const {
    if (options_.clock) return options_.clock();
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

}  // namespace lumenrift::devstack
