// The page a person opens from the agent's link text: the code to compare
// with the one the agent shows, and the decision.

#include "service/linking.hpp"
#include "website/page.hpp"
#include "website/website_routes.hpp"

#include <string>

namespace lumenrift::devstack {

namespace http = boost::beast::http;

namespace {

constexpr std::string_view link_title = "Link a computer";

// The code can come straight from the address or a posted form, so it is escaped before it enters
// the page.
std::string code_block(const std::string& code) { return "<p class=\"code\">" + html_escape(code) + "</p>"; }

// The hidden field carries the code into the POST, where decision_route reads it back under the
// same name. Which address the form posts to, not a field, tells approving from denying.
std::string decision_forms(const std::string& code) {
    const std::string field = "<input type=\"hidden\" name=\"code\" value=\"" + html_escape(code) + "\">";
    return "<p>Check that the agent shows the same code, then decide.</p>"
           "<form method=\"post\" action=\"/link/approve\" class=\"inline\">" + field +
           "<button type=\"submit\" class=\"big\">Approve</button></form>"
           "<form method=\"post\" action=\"/link/deny\" class=\"inline\">" + field +
           "<button type=\"submit\" class=\"big quiet\">Deny</button></form>";
}

// Serves both a fresh decision and a later visit to the same link: decision_route passes the
// status decide_link returned, link_page any status but pending.
std::string outcome_html(const ServiceState& state, const std::string& code, LinkStatus status) {
    switch (status) {
        case LinkStatus::approved: {
            std::string html = "<p class=\"done\">Approved. The agent is linked now.</p>";
            // The button needs the agent's number. When none is found for the code, the approval
            // is still shown, just without the button.
            if (const auto number = linked_agent_number(state, code))
                html += "<p><a class=\"button\" href=\"/agent?n=" + std::to_string(*number) +
                        "\">Create tunnels for this computer</a></p>";
            return html;
        }
        case LinkStatus::denied: return "<p class=\"problem\">Denied. The agent was not linked.</p>";
        case LinkStatus::expired: return "<p class=\"problem\">This code expired. Run the agent again for a new one.</p>";
        // A link still waiting has no outcome, so it falls through to the empty string. Naming it
        // instead of using a default lets a compiler that checks switches point here when
        // LinkStatus gains a value.
        case LinkStatus::pending: break;
    }
    return "";
}

std::string panel(const std::string& inner) { return "<section class=\"panel center\">" + inner + "</section>"; }

// Without a code: where a person types the code the agent shows.
std::string code_entry(std::string_view typed, std::string_view problem) {
    std::string html;
    if (!problem.empty()) html += problem_text(problem);
    // A GET form: sending it opens /link with the code in the query, the same form of address the
    // home page links to, so typed and followed codes both go through link_page.
    html += "<form method=\"get\" action=\"/link\"><label for=\"code\">Code shown by the agent</label>"
            "<div class=\"actions\"><input id=\"code\" name=\"code\" value=\"" + html_escape(typed) +
            "\" placeholder=\"K7QM-2XRD\" autocomplete=\"off\" style=\"max-width:14rem\">"
            "<button type=\"submit\">Continue</button></div></form>";
    return html;
}

// Takes the state as const: opening a link only shows the code, and deciding is left to the POST
// routes. An absent or empty code gives the plain entry form.
HttpResponse link_page(const HttpRequest& request, const ServiceState& state, const std::optional<std::string>& code) {
    if (!code || code->empty())
        return page_answer(request, 200, {std::string(link_title), "<section class=\"panel\">" + code_entry("", "") + "</section>", ""});
    // Empty when no link has this code. The entry form then comes back with the typed text still
    // in it, so that a typing mistake can be corrected.
    const auto status = link_status(state, *code);
    if (!status)
        return page_answer(request, 404,
                           {std::string(link_title), "<section class=\"panel\">" + code_entry(*code, "No link shows this code.") +
                                                    "</section>", ""});
    // The decision buttons appear only while the link is pending; opened again after that, the
    // same address shows the outcome.
    const std::string inner = code_block(*code) + (*status == LinkStatus::pending ? decision_forms(*code)
                                                                                    : outcome_html(state, *code, *status));
    return page_answer(request, 200, {std::string(link_title), panel(inner), ""});
}

// Makes the route for either decision. The state and `approve` are captured by value because the
// handler runs after this function has returned.
Route decision_route(std::string path, std::shared_ptr<ServiceState> state, bool approve) {
    return {http::verb::post, std::move(path), [state, approve](const HttpRequest& request, const boost::urls::url_view&) {
                const auto code = form_value(request.body(), "code");
                // Only an absent field stops here; an empty code goes on to decide_link.
                if (!code)
                    return page_answer(request, 400, {std::string(link_title), problem_text("The form carried no code."), ""});
                // Holds either a Refusal or the link's status. A refusal brings its own HTTP
                // status and text; the std::get further down relies on get_if having ruled it out
                // first, as it would throw otherwise.
                const auto decided = decide_link(*state, *code, approve);
                if (const auto* refusal = std::get_if<Refusal>(&decided))
                    return page_answer(request, refusal->status,
                                       {std::string(link_title), panel(code_block(*code) + problem_text(refusal->error)), ""});
                return page_answer(request, 200,
                                   {std::string(link_title), panel(code_block(*code) +
                                                              outcome_html(*state, *code, std::get<LinkStatus>(decided))),
                                    ""});
            }};
}

}  // namespace

void add_link_page_routes(Routes& routes, std::shared_ptr<ServiceState> state) {
    routes.push_back({http::verb::get, "/link", [state](const HttpRequest& request, const boost::urls::url_view& target) {
                          return link_page(request, *state, query_value(target, "code"));
                      }});
    routes.push_back(decision_route("/link/approve", state, true));
    routes.push_back(decision_route("/link/deny", state, false));
}

}  // namespace lumenrift::devstack
