#pragma once
// Linking a computer: the agent starts a link and polls it while a person
// approves or denies the code shown to them; an approval creates the agent key.

#include "service/refusal.hpp"
#include "service/service_state.hpp"

#include <boost/json/array.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace lumenrift::devstack {

inline constexpr std::int64_t link_lifetime_seconds = 600;

struct LinkStarted {
    std::string code;
    std::string secret;
    std::int64_t expires_in_seconds = 0;
};

enum class LinkStatus { pending, approved, denied, expired };

struct LinkPoll {
    LinkStatus status = LinkStatus::pending;
    std::string key;   // with `approved`
};

// "pending", "approved", "denied" or "expired": the words the agent reads.
std::string_view status_word(LinkStatus status);

// `client` describes the agent in the log line.
LinkStarted start_link(ServiceState& state, std::string_view client);

// The link's state for the agent holding `secret`; nothing when no link has it.
// With auto-approve, a pending link is approved here.
std::optional<LinkPoll> poll_link(ServiceState& state, const std::string& secret);

// The person's answer to the link showing `code` (compared without regard to
// case). Repeating the same answer is harmless; changing it is refused, and
// so is answering an expired link.
Checked<LinkStatus> decide_link(ServiceState& state, std::string_view code, bool approve);

// The state of the link showing `code`, or nothing when no link shows it.
std::optional<LinkStatus> link_status(const ServiceState& state, std::string_view code);

// The number of the agent an approved link created; nothing otherwise.
std::optional<int> linked_agent_number(const ServiceState& state, std::string_view code);

// Links a person may still decide, newest first: their codes and what asked.
struct PendingLink {
    std::string code;
    std::string client;
    std::int64_t expires_in_seconds = 0;
};
std::vector<PendingLink> pending_links(const ServiceState& state);

// [{"code","status","expiresIn"}] of every link, newest state.
boost::json::array list_links(const ServiceState& state);

}  // namespace lumenrift::devstack
