#include "service/agents.hpp"

#include "log.hpp"
#include "service/random_text.hpp"

#include <mutex>
#include <string_view>
#include <utility>

namespace lumenrift::devstack {

namespace {

// Keys appear in log lines shortened: enough to tell agents apart.
std::string short_key(std::string_view key) { return std::string(key.substr(0, 8)) + "…"; }

}  // namespace

std::string add_agent(ServiceState& state) {
    std::string key = random_token(32);
    state.agents_by_key.emplace(key, Agent{});
    return key;
}

std::optional<SyncAnswer> sync_agent(const ServiceState& state, const std::string& key) {
    const std::lock_guard lock(state.mutex);
    const auto found = state.agents_by_key.find(key);
    if (found == state.agents_by_key.end() || found->second.revoked) return std::nullopt;
    return SyncAnswer{found->second.revision, found->second.tunnels};
}

bool store_report(ServiceState& state, const std::string& key, boost::json::object report) {
    const std::lock_guard lock(state.mutex);
    const auto found = state.agents_by_key.find(key);
    if (found == state.agents_by_key.end() || found->second.revoked) return false;
    auto& reports = found->second.reports;
    reports.push_back(std::move(report));
    while (reports.size() > reports_kept) reports.pop_front();
    return true;
}

Checked<std::uint64_t> put_tunnels(ServiceState& state, const std::string& key, boost::json::array tunnels) {
    std::uint64_t revision = 0;
    {
        const std::lock_guard lock(state.mutex);
        const auto found = state.agents_by_key.find(key);
        if (found == state.agents_by_key.end()) return not_found("Unknown agent key.");
        if (found->second.revoked) return bad_request("This agent key was revoked.");
        found->second.tunnels = std::move(tunnels);
        revision = ++found->second.revision;
    }
    log_line("tunnels of agent " + short_key(key) + " changed, revision " + std::to_string(revision));
    return revision;
}

Checked<boost::json::array> agent_reports(const ServiceState& state, const std::string& key) {
    const std::lock_guard lock(state.mutex);
    const auto found = state.agents_by_key.find(key);
    if (found == state.agents_by_key.end()) return not_found("Unknown agent key.");
    return boost::json::array(found->second.reports.begin(), found->second.reports.end());
}

Refused revoke_agent(ServiceState& state, const std::string& key) {
    {
        const std::lock_guard lock(state.mutex);
        const auto found = state.agents_by_key.find(key);
        if (found == state.agents_by_key.end()) return not_found("Unknown agent key.");
        found->second.revoked = true;
    }
    log_line("agent " + short_key(key) + " revoked");
    return std::nullopt;
}

boost::json::array list_agents(const ServiceState& state) {
    boost::json::array agents;
    const std::lock_guard lock(state.mutex);
    for (const auto& [key, agent] : state.agents_by_key) {
        agents.push_back(boost::json::object{
            {"key", key},
            {"revision", std::to_string(agent.revision)},
            {"revoked", agent.revoked},
            {"tunnels", agent.tunnels},
        });
    }
    return agents;
}

}  // namespace lumenrift::devstack
