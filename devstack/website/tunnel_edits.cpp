/*
 * Edits an agent's tunnel definitions in place, as a JSON array whose elements are found by their
 * "id" member. Changes to existing tunnels go through change_each, which applies a small function
 * to each match; adding and removing work on the array itself. Elements that are not objects are
 * skipped and kept. An id that matches nothing yields a refusal and leaves the array as it was.
 */
#include "website/tunnel_edits.hpp"

#include "json/read.hpp"

#include <boost/json/object.hpp>

#include <algorithm>

namespace lumenrift::devstack {

namespace {

// The object test comes first because as_object throws on other kinds of value. An element without
// a usable id matches nothing, not even 0.
bool has_id(const boost::json::value& tunnel, std::uint64_t id) {
    return tunnel.is_object() && json::uint_member(tunnel.as_object(), "id") == id;
}

Refusal no_such_tunnel(std::uint64_t id) { return not_found("There is no tunnel " + std::to_string(id) + "."); }

// Every element with `id` (an admin may have given two), or a refusal when none has it.
template <class Change>
Refused change_each(boost::json::array& tunnels, std::uint64_t id, Change change) {
    bool found = false;
    for (auto& tunnel : tunnels) {
        if (!has_id(tunnel, id)) continue;
        change(tunnel.as_object());
        found = true;
    }
    if (!found) return no_such_tunnel(id);
    return std::nullopt;
}

// Writes only the members a person can edit, so an update leaves "id", "enabled" and "blocked"
// untouched.
void put_fields(boost::json::object& tunnel, const TunnelFields& fields) {
    tunnel["name"] = fields.name;
    tunnel["type"] = fields.type;
    tunnel["localIp"] = fields.local_ip;
    tunnel["localPort"] = fields.local_port;
    tunnel["region"] = fields.region;
    // Off is the member's absence, as in definitions made before it existed.
    if (fields.proxy_protocol == "off") {
        tunnel.erase("proxyProtocol");
    } else {
        tunnel["proxyProtocol"] = fields.proxy_protocol;
    }
}

}  // namespace

std::uint64_t add_tunnel(boost::json::array& tunnels, const TunnelFields& fields) {
    std::uint64_t highest = 0;
    for (const auto& tunnel : tunnels)
        if (tunnel.is_object()) highest = std::max(highest, json::uint_member(tunnel.as_object(), "id").value_or(0));
    // One above the highest id in use, so gaps are not filled: ids 2 and 7 give 8, and an empty
    // array gives 1.
    const std::uint64_t id = highest + 1;
    boost::json::object tunnel{{"id", id}};
    put_fields(tunnel, fields);
    tunnel["enabled"] = true;
    tunnels.push_back(std::move(tunnel));
    return id;
}

Refused update_tunnel(boost::json::array& tunnels, std::uint64_t id, const TunnelFields& fields) {
    return change_each(tunnels, id, [&](boost::json::object& tunnel) { put_fields(tunnel, fields); });
}

Refused set_enabled(boost::json::array& tunnels, std::uint64_t id, bool enabled) {
    return change_each(tunnels, id, [&](boost::json::object& tunnel) { tunnel["enabled"] = enabled; });
}

// No reason lifts the block by erasing the member; an empty reason still sets it.
Refused set_blocked(boost::json::array& tunnels, std::uint64_t id, std::optional<std::string> reason) {
    return change_each(tunnels, id, [&](boost::json::object& tunnel) {
        if (reason)
            tunnel["blocked"] = *reason;
        else
            tunnel.erase("blocked");
    });
}

Refused remove_tunnel(boost::json::array& tunnels, std::uint64_t id) {
    const auto before = tunnels.size();
    tunnels.erase(std::remove_if(tunnels.begin(), tunnels.end(),
                                 [&](const boost::json::value& tunnel) { return has_id(tunnel, id); }),
                  tunnels.end());
    // The size tells whether anything matched, since remove_if drops every element with the id,
    // duplicates included.
    if (tunnels.size() == before) return no_such_tunnel(id);
    return std::nullopt;
}

}  // namespace lumenrift::devstack
