#pragma once
// What a relay's agent sessions share with the relay itself: the options, the
// current rank, whether players' addresses are sent, and the registered agents
// by token. Reached from any thread.

#include "relay/relay.hpp"

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace lumenrift::devstack {

class AgentSession;

class RelayCore {
public:
    explicit RelayCore(RelayOptions options);

    const RelayOptions& options() const { return options_; }
    NameRegistry& names() { return *options_.names; }

    std::string rank() const;
    void set_rank(std::string rank);

    bool player_addresses() const { return player_addresses_; }
    void set_player_addresses(bool sent) { player_addresses_ = sent; }

    // The newest registration of a token is the one the test hooks reach;
    // an older one still connected is ended.
    void add_agent(const std::string& token, const std::shared_ptr<AgentSession>& session);
    void remove_agent(const std::string& token, const AgentSession* session);
    std::shared_ptr<AgentSession> agent(const std::string& token) const;
    std::vector<std::shared_ptr<AgentSession>> agents() const;

    // One line of the devstack log, naming this relay.
    void log(std::string_view line) const;

private:
    RelayOptions options_;
    mutable std::mutex mutex_;
    std::string rank_ = "free";
    std::atomic<bool> player_addresses_ = true;
    std::unordered_map<std::string, std::weak_ptr<AgentSession>> agents_;
};

}  // namespace lumenrift::devstack
