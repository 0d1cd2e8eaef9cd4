/*
 * Runs the life of a link from its start to a decision or its expiry. A start stores the link
 * under a secret; the agent polls with that secret, while the person's side finds the same link by
 * its short code. Approval, by a person or during a poll, creates an agent and leaves its key in
 * the link for the agent to collect. Links and agents share `state.mutex`, so both change in one
 * step. Expiry is not stored but worked out from the clock at each read.
 */
#include "service/linking.hpp"

#include "log.hpp"
#include "service/agents.hpp"
#include "service/random_text.hpp"

#include <boost/json/object.hpp>

#include <algorithm>
#include <cctype>
#include <mutex>

namespace lumenrift::devstack {

namespace {

// Brings typed codes to upper case. The comparison afterwards is exact, so stored codes must not
// contain lower-case letters.
std::string normalized_code(std::string_view code) {
    std::string upper(code);
    std::transform(upper.begin(), upper.end(), upper.begin(),
                   [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    return upper;
}

// Caller holds the mutex.
LinkStatus current_status(const Link& link, std::int64_t now) {
    // A decision outranks the clock, so a link approved in time stays approved after its expiry.
    switch (link.decision) {
        case LinkDecision::approved: return LinkStatus::approved;
        case LinkDecision::denied: return LinkStatus::denied;
        case LinkDecision::pending: break;
    }
    // The expiry moment itself counts as expired: with `expires_at` 600000 the link is pending at
    // 599999 and expired at 600000.
    return now >= link.expires_at ? LinkStatus::expired : LinkStatus::pending;
}

// Caller holds the mutex.
Link* find_by_code(ServiceState& state, const std::string& code) {
    // The map is keyed by secret, so a code needs a scan. The pointer leads into the map and may
    // be used only while the lock is held.
    for (auto& [secret, link] : state.links_by_secret)
        if (link.code == code) return &link;
    return nullptr;
}

// Caller holds the mutex.
void approve(ServiceState& state, Link& link, std::int64_t now) {
    link.decision = LinkDecision::approved;
    // add_agent expects the mutex to be held, which is why this function takes no lock of its own.
    link.key = add_agent(state, link.client, now);
}

}  // namespace

std::string_view status_word(LinkStatus status) {
    switch (status) {
        case LinkStatus::pending: return "pending";
        case LinkStatus::approved: return "approved";
        case LinkStatus::denied: return "denied";
        case LinkStatus::expired: return "expired";
    }
    return "pending";
}

LinkStarted start_link(ServiceState& state, std::string_view client) {
    const std::int64_t now = state.now_ms();
    Link link;
    link.secret = random_token(24);
    // The clock counts milliseconds: 600 seconds add 600000.
    link.expires_at = now + link_lifetime_seconds * 1000;
    link.client = std::string(client);
    {
        // One lock covers both drawing the code and storing the link; otherwise two starts could
        // settle on the same code.
        const std::lock_guard lock(state.mutex);
        // Codes are short, so a fresh one may repeat a live one; draw again then.
        do {
            link.code = random_link_code();
        } while (find_by_code(state, link.code) != nullptr);
        // Links are forgotten an hour after they expire, so starts cannot pile up.
        std::erase_if(state.links_by_secret,
                      [&](const auto& entry) { return entry.second.expires_at + 3'600'000 < link.expires_at; });
        // Stores a copy, so the local link can still be read for the log and the answer.
        state.links_by_secret.emplace(link.secret, link);
    }
    log_line("link started by " + std::string(client) + ", code " + link.code);
    return {link.code, link.secret, link_lifetime_seconds};
}

std::optional<LinkPoll> poll_link(ServiceState& state, const std::string& secret) {
    const std::int64_t now = state.now_ms();
    LinkPoll poll;
    bool approved_now = false;
    std::string code;
    {
        const std::lock_guard lock(state.mutex);
        const auto found = state.links_by_secret.find(secret);
        if (found == state.links_by_secret.end()) return std::nullopt;
        Link& link = found->second;
        // Just pending links are approved automatically; a denied or expired one keeps its status.
        if (state.auto_approve() && current_status(link, now) == LinkStatus::pending) {
            approve(state, link, now);
            approved_now = true;
            // Copied out because `link` must not be touched once the lock is released, and the log
            // line comes after that.
            code = link.code;
        }
        // Worked out again after the possible approval, so the same poll already returns
        // "approved" and the key.
        poll.status = current_status(link, now);
        if (poll.status == LinkStatus::approved) poll.key = link.key;
    }
    if (approved_now) log_line("link " + code + " approved automatically; agent linked");
    return poll;
}

Checked<LinkStatus> decide_link(ServiceState& state, std::string_view code_text, bool approve_it) {
    const std::int64_t now = state.now_ms();
    const std::string code = normalized_code(code_text);
    const LinkStatus wanted = approve_it ? LinkStatus::approved : LinkStatus::denied;
    {
        const std::lock_guard lock(state.mutex);
        Link* link = find_by_code(state, code);
        if (link == nullptr) return not_found("Unknown link code.");
        const LinkStatus status = current_status(*link, now);
        // Repeating an answer returns before approve() is reached, so a second approval creates no
        // second agent.
        if (status == wanted) return status;
        if (status == LinkStatus::expired) return bad_request("This code expired.");
        // What remains here is the opposite decision, which stands.
        if (status != LinkStatus::pending)
            return bad_request("This link was already " + std::string(status_word(status)) + ".");
        if (approve_it)
            approve(state, *link, now);
        else
            link->decision = LinkDecision::denied;
    }
    log_line("link " + code + (approve_it ? " approved; agent linked" : " denied"));
    return wanted;
}

std::optional<LinkStatus> link_status(const ServiceState& state, std::string_view code_text) {
    const std::int64_t now = state.now_ms();
    const std::string code = normalized_code(code_text);
    const std::lock_guard lock(state.mutex);
    // Repeats the scan because find_by_code needs a state it may change, and this one is const.
    for (const auto& [secret, link] : state.links_by_secret)
        if (link.code == code) return current_status(link, now);
    return std::nullopt;
}

std::optional<int> linked_agent_number(const ServiceState& state, std::string_view code_text) {
    const std::string code = normalized_code(code_text);
    const std::lock_guard lock(state.mutex);
    for (const auto& [secret, link] : state.links_by_secret) {
        if (link.code != code || link.decision != LinkDecision::approved) continue;
        // The link keeps the agent's key, which leads to the number. A revoked agent is still
        // found, as its entry stays in the map.
        const auto agent = state.agents_by_key.find(link.key);
        if (agent != state.agents_by_key.end()) return agent->second.number;
    }
    return std::nullopt;
}

boost::json::array list_links(const ServiceState& state) {
    const std::int64_t now = state.now_ms();
    boost::json::array links;
    const std::lock_guard lock(state.mutex);
    for (const auto& [secret, link] : state.links_by_secret) {
        // Seconds are rounded up: 1 ms left gives 1 and 1500 ms gives 2. Links past their expiry
        // would turn negative and are held at 0.
        links.push_back(boost::json::object{
            {"code", link.code},
            {"status", status_word(current_status(link, now))},
            {"expiresIn", std::max<std::int64_t>(0, (link.expires_at - now + 999) / 1000)},
        });
    }
    return links;
}

std::vector<PendingLink> pending_links(const ServiceState& state) {
    const std::int64_t now = state.now_ms();
    // The exact expiry travels beside each entry for sorting, since the rounded seconds could make
    // two links look equal.
    std::vector<std::pair<std::int64_t, PendingLink>> found;
    {
        const std::lock_guard lock(state.mutex);
        for (const auto& [secret, link] : state.links_by_secret) {
            if (current_status(link, now) != LinkStatus::pending) continue;
            // No lower bound is needed here: a pending link has at least 1 ms left, which rounds
            // up to 1.
            found.push_back({link.expires_at, {link.code, link.client, (link.expires_at - now + 999) / 1000}});
        }
    }
    // All links live equally long, so the latest expiry belongs to the newest link.
    std::sort(found.begin(), found.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
    std::vector<PendingLink> links;
    for (auto& [expires_at, link] : found) links.push_back(std::move(link));
    return links;
}

}  // namespace lumenrift::devstack
