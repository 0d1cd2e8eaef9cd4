/*
 * Keeps the linked agents in the shared service state: the tunnels each one should run and what it
 * last said about them. One side writes definitions and raises the revision, the agent fetches
 * both with its key, and its reports are merged into a per-tunnel record that the website reads.
 * Callers address an agent either by key or by number. Except for add_agent, the public functions
 * take `state.mutex` themselves and hand back copies, so results can be used after the lock is
 * gone.
 */
#include "service/agents.hpp"

#include "json/read.hpp"
#include "log.hpp"
#include "service/random_text.hpp"

#include <algorithm>
#include <mutex>
#include <string_view>
#include <utility>

namespace lumenrift::devstack {

namespace {

// Keys appear in log lines shortened: enough to tell agents apart.
std::string short_key(std::string_view key) { return std::string(key.substr(0, 8)) + "…"; }

// Takes what a report says about each tunnel: the state and address replace
// the earlier ones, lines add to them. A tunnel the report leaves out has no
// state any more; its lines stay for the person to read.
void take_report(Agent& agent, const boost::json::object& report) {
    // Clearing comes first, so a tunnel missing from this report ends up with an empty state and
    // no address while its lines survive.
    for (auto& [id, seen] : agent.seen) {
        seen.state.clear();
        seen.address.reset();
    }
    // A report without a "tunnels" array counts as one that names no tunnel: the states stay
    // cleared and no lines are added.
    const auto* tunnels = json::array_member(report, "tunnels");
    if (tunnels == nullptr) return;
    for (const auto& element : *tunnels) {
        if (!element.is_object()) continue;
        const auto& tunnel = element.as_object();
        const auto id = json::uint_member(tunnel, "id");
        if (!id) continue;
        // The index creates the record when an id is reported for the first time.
        TunnelSeen& seen = agent.seen[*id];
        seen.state = std::string(json::string_member(tunnel, "state").value_or(""));
        // Without an address in the report the field keeps the empty value set at the top of the
        // function.
        if (const auto address = json::string_member(tunnel, "address")) seen.address = std::string(*address);
        // New lines go to the back and the oldest fall off the front. With 45 lines kept and 10
        // arriving, the list grows to 55 and loses its first 5.
        if (const auto* lines = json::array_member(tunnel, "lines")) {
            for (const auto& line : *lines)
                if (line.is_string()) seen.lines.emplace_back(line.as_string());
            while (seen.lines.size() > seen_lines_kept) seen.lines.pop_front();
        }
    }
}

// Caller holds the mutex.
AgentView view_of(const Agent& agent) {
    // The values are matched to the fields of AgentView by position, so a change in the order of
    // either must be made in both.
    return {agent.number,   agent.client,   agent.linked_at, agent.reported_at,
            agent.revoked,  agent.revision, agent.tunnels,   agent.seen};
}

}  // namespace

// Takes no lock, because an approval calls it with `state.mutex` already held. Revision and
// tunnels keep the defaults of Agent. With two agents stored, the new one gets number 3.
std::string add_agent(ServiceState& state, std::string client, std::int64_t now) {
    std::string key = random_token(32);
    Agent agent;
    // Agents are never forgotten, so the count names the next one.
    agent.number = static_cast<int>(state.agents_by_key.size()) + 1;
    agent.client = std::move(client);
    agent.linked_at = now;
    // The key is copied into the map here, so the local one can still be returned.
    state.agents_by_key.emplace(key, std::move(agent));
    return key;
}

std::optional<SyncAnswer> sync_agent(const ServiceState& state, const std::string& key) {
    const std::lock_guard lock(state.mutex);
    const auto found = state.agents_by_key.find(key);
    // An unknown and a revoked key give the same empty answer, so the caller cannot tell them
    // apart.
    if (found == state.agents_by_key.end() || found->second.revoked) return std::nullopt;
    // Both values are copied under one lock, so the revision belongs to exactly these tunnels.
    return SyncAnswer{found->second.revision, found->second.tunnels};
}

bool store_report(ServiceState& state, const std::string& key, boost::json::object report) {
    const std::int64_t now = state.now_ms();
    const std::lock_guard lock(state.mutex);
    const auto found = state.agents_by_key.find(key);
    if (found == state.agents_by_key.end() || found->second.revoked) return false;
    Agent& agent = found->second;
    agent.reported_at = now;
    // The report must be read before the next step moves it into the history.
    take_report(agent, report);
    agent.reports.push_back(std::move(report));
    while (agent.reports.size() > reports_kept) agent.reports.pop_front();
    return true;
}

// Replaces the whole list and raises the revision even when the new list equals the old one.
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
    // The revision was copied out of the agent, so logging needs no lock.
    log_line("tunnels of agent " + short_key(key) + " changed, revision " + std::to_string(revision));
    return revision;
}

Checked<boost::json::array> agent_reports(const ServiceState& state, const std::string& key) {
    const std::lock_guard lock(state.mutex);
    const auto found = state.agents_by_key.find(key);
    if (found == state.agents_by_key.end()) return not_found("Unknown agent key.");
    // Copies the reports while the lock is held. A revoked agent's reports can still be read,
    // since revoking leaves the entry in place.
    return boost::json::array(found->second.reports.begin(), found->second.reports.end());
}

Refused revoke_agent(ServiceState& state, const std::string& key) {
    {
        const std::lock_guard lock(state.mutex);
        const auto found = state.agents_by_key.find(key);
        if (found == state.agents_by_key.end()) return not_found("Unknown agent key.");
        // The entry is marked, not erased: the numbering in add_agent counts entries, so erasing
        // one would let a number be given twice.
        found->second.revoked = true;
    }
    log_line("agent " + short_key(key) + " revoked");
    return std::nullopt;
}

boost::json::array list_agents(const ServiceState& state) {
    boost::json::array agents;
    const std::lock_guard lock(state.mutex);
    for (const auto& [key, agent] : state.agents_by_key) {
        // The revision is written as text, which keeps all digits for readers that hold JSON
        // numbers as doubles.
        agents.push_back(boost::json::object{
            {"key", key},
            {"revision", std::to_string(agent.revision)},
            {"revoked", agent.revoked},
            {"tunnels", agent.tunnels},
        });
    }
    return agents;
}

std::vector<AgentView> view_agents(const ServiceState& state) {
    std::vector<AgentView> views;
    {
        const std::lock_guard lock(state.mutex);
        for (const auto& [key, agent] : state.agents_by_key) views.push_back(view_of(agent));
    }
    // The map is arranged by key, so number order has to be made here; the views are copies and
    // need no lock.
    std::sort(views.begin(), views.end(), [](const AgentView& a, const AgentView& b) { return a.number < b.number; });
    return views;
}

std::optional<AgentView> view_agent(const ServiceState& state, int number) {
    const std::lock_guard lock(state.mutex);
    // Numbers are not the map's key, hence the scan. Revoked agents are found too.
    for (const auto& [key, agent] : state.agents_by_key)
        if (agent.number == number) return view_of(agent);
    return std::nullopt;
}

// The edit runs while `state.mutex` is held, so `change` must not call functions here that take
// that mutex.
Checked<std::uint64_t> change_tunnels(ServiceState& state, int number, const TunnelChange& change) {
    std::uint64_t revision = 0;
    {
        const std::lock_guard lock(state.mutex);
        Agent* agent = nullptr;
        for (auto& [key, candidate] : state.agents_by_key)
            if (candidate.number == number) agent = &candidate;
        if (agent == nullptr) return not_found("There is no agent " + std::to_string(number) + ".");
        if (agent->revoked) return bad_request("This agent was removed.");
        boost::json::array tunnels = agent->tunnels;
        // A refusal drops the edited copy, leaving the agent's tunnels and revision as they were.
        if (auto refused = change(tunnels)) return *refused;
        // The new list must be in place before the cleanup below, which looks up each seen id in
        // it.
        agent->tunnels = std::move(tunnels);
        // A tunnel that is gone from the list takes what was seen of it along.
        std::erase_if(agent->seen, [&](const auto& entry) {
            for (const auto& tunnel : agent->tunnels)
                if (tunnel.is_object() && json::uint_member(tunnel.as_object(), "id") == entry.first) return false;
            return true;
        });
        revision = ++agent->revision;
    }
    log_line("tunnels of agent " + std::to_string(number) + " changed on the website, revision " +
             std::to_string(revision));
    return revision;
}

}  // namespace lumenrift::devstack
