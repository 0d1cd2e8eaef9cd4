/*
 * Keeps what the agent sessions share, with the sessions held by weak pointers, so an entry here
 * never keeps one alive and may outlast it. One mutex guards that map and the rank, while lookups
 * return shared pointers that stay usable after it is released. add_agent overwrites the entry of
 * its token, and remove_agent has to tolerate that when the older session leaves late.
 */
#include "relay/relay_core.hpp"

#include "log.hpp"
#include "relay/agent_session.hpp"

namespace lumenrift::devstack {

RelayCore::RelayCore(RelayOptions options) : options_(std::move(options)) {
    // names() dereferences this pointer unchecked, so it must be filled before the core is used.
    if (!options_.names) options_.names = std::make_shared<NameRegistry>();
}

std::string RelayCore::rank() const {
    const std::lock_guard lock(mutex_);
    return rank_;
}

void RelayCore::set_rank(std::string rank) {
    const std::lock_guard lock(mutex_);
    rank_ = std::move(rank);
}

void RelayCore::add_agent(const std::string& token, const std::shared_ptr<AgentSession>& session) {
    // Declared outside the locked block, so that the older session is neither notified nor
    // destroyed while the mutex is held.
    std::shared_ptr<AgentSession> older;
    {
        const std::lock_guard lock(mutex_);
        auto& held = agents_[token];
        older = held.lock();
        held = session;
    }
    // An agent registers again only once it has left: whatever still holds
    // the token is what the relay did not notice leaving.
    if (older && older != session) older->post_replaced();
}

void RelayCore::remove_agent(const std::string& token, const AgentSession* session) {
    const std::lock_guard lock(mutex_);
    const auto found = agents_.find(token);
    if (found == agents_.end()) return;
    const auto current = found->second.lock();
    // A newer registration of the same token stays.
    if (current && current.get() != session) return;
    // Also reached when the pointer has expired, which clears an entry whose session is already
    // gone.
    agents_.erase(found);
}

std::shared_ptr<AgentSession> RelayCore::agent(const std::string& token) const {
    const std::lock_guard lock(mutex_);
    const auto found = agents_.find(token);
    return found == agents_.end() ? nullptr : found->second.lock();
}

std::vector<std::shared_ptr<AgentSession>> RelayCore::agents() const {
    const std::lock_guard lock(mutex_);
    std::vector<std::shared_ptr<AgentSession>> live;
    for (const auto& [token, session] : agents_) {
        if (auto agent = session.lock()) live.push_back(std::move(agent));
    }
    return live;
}

void RelayCore::log(std::string_view line) const {
    std::string text = options_.region.empty() ? "relay: " : "relay " + options_.region + ": ";
    text += line;
    log_line(text);
}

}  // namespace lumenrift::devstack
