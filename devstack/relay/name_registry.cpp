/*
 * Gives each name to one token at a time, and each token one name, in two maps that mirror each
 * other and change under one lock.
 */
#include "relay/relay.hpp"

namespace lumenrift::devstack {

bool NameRegistry::claim(const std::string& name, const std::string& token) {
    const std::lock_guard lock(mutex_);
    const auto holder = holder_by_name_.find(name);
    // Claiming a name again succeeds for its holder; a refusal changes nothing, so the token keeps
    // its earlier name.
    if (holder != holder_by_name_.end()) return holder->second == token;
    const auto previous = name_by_holder_.find(token);
    if (previous != name_by_holder_.end()) {
        holder_by_name_.erase(previous->second);
        previous->second = name;
    } else {
        name_by_holder_.emplace(token, name);
    }
    holder_by_name_.emplace(name, token);
    return true;
}

void NameRegistry::release(const std::string& token) {
    const std::lock_guard lock(mutex_);
    const auto held = name_by_holder_.find(token);
    if (held == name_by_holder_.end()) return;
    holder_by_name_.erase(held->second);
    name_by_holder_.erase(held);
}

}  // namespace lumenrift::devstack
