// The website's first page: the linked computers, each leading to its
// tunnels, and the links still waiting for a person's decision.

#include "service/agents.hpp"
#include "service/linking.hpp"
#include "website/page.hpp"
#include "website/website_routes.hpp"

#include <string>

namespace lumenrift::devstack {

namespace http = boost::beast::http;

namespace {

// Only a count of exactly 1 takes the singular: 0 gives "0 tunnels", 1 gives "1 tunnel".
std::string plural(std::size_t count, std::string_view one, std::string_view many) {
    return std::to_string(count) + " " + std::string(count == 1 ? one : many);
}

// With nothing waiting the whole section is left out, heading included, while agents_html keeps
// its heading and tells how to link a computer.
std::string pending_html(const std::vector<PendingLink>& links) {
    if (links.empty()) return "";
    std::string html = "<section class=\"panel\"><h2>Waiting for approval</h2><ul class=\"agents\">";
    for (const auto& link : links) {
        // Seconds are rounded up to whole minutes, so a link in its last minute does not show 0:
        // 61 gives (61 + 59) / 60 = 2 minutes, and 1 gives 60 / 60 = 1 minute.
        html += "<li><div><span class=\"name\">" + html_escape(link.code) + "</span><div class=\"meta\">" +
                html_escape(link.client) + " · expires in " + plural((link.expires_in_seconds + 59) / 60, "minute", "minutes") +
                "</div></div><a class=\"button\" href=\"/link?code=" + html_escape(link.code) + "\">Review</a></li>";
    }
    return html + "</ul></section>";
}

// All ages in the list are measured against the one `now`, which is in ms like linked_at and
// reported_at.
std::string agents_html(const std::vector<AgentView>& agents, std::int64_t now) {
    std::string html = "<section class=\"panel\"><h2>Linked computers</h2>";
    if (agents.empty()) {
        return html + "<p class=\"empty\">No computer is linked yet. Run <code>lumenrift-agent run</code> and open "
                      "the address it shows.</p></section>";
    }
    html += "<ul class=\"agents\">";
    for (const auto& agent : agents) {
        // Built from fixed text and a number, so it needs no escaping in the two links below.
        const std::string address = "/agent?n=" + std::to_string(agent.number);
        html += "<li><div><a class=\"name\" href=\"" + address + "\">Agent " + std::to_string(agent.number) + "</a>";
        // A removed agent shows "removed" even if it has reported before, since revoked is tested
        // first; reported_at is read only once it is known to hold a time. The parentheses are
        // needed because + binds tighter than ?:.
        html += "<div class=\"meta\">" + html_escape(agent.client) + " · linked " + time_ago(agent.linked_at, now) + " · " +
                plural(agent.tunnels.size(), "tunnel", "tunnels") + " · " +
                (agent.revoked ? std::string("removed")
                 : agent.reported_at ? "last report " + time_ago(*agent.reported_at, now)
                                     : std::string("no report yet")) +
                "</div></div>";
        html += "<a class=\"button quiet\" href=\"" + address + "\">Tunnels</a></li>";
    }
    return html + "</ul></section>";
}

}  // namespace

void add_home_route(Routes& routes, std::shared_ptr<ServiceState> state) {
    // The handler keeps its own share of the state, so the state lives at least as long as the
    // route. Both lists are read anew for each request.
    routes.push_back({http::verb::get, "/", [state](const HttpRequest& request, const boost::urls::url_view&) {
                          const std::string content =
                              "<p class=\"lead\">The devstack's website: approve the computers that ask to be linked, "
                              "then make tunnels for them and watch them run.</p>" +
                              pending_html(pending_links(*state)) + agents_html(view_agents(*state), state->now_ms());
                          return page_answer(request, 200, {"Agents", content, ""});
                      }});
}

}  // namespace lumenrift::devstack
