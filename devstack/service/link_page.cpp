/*
 * Shows the web page on which a person approves or denies linking a computer. The page looks up
 * the code from the address and offers two forms while the link is pending, or the outcome once it
 * is not. Each form posts the code back to its own path, where the decision is made and the result
 * is shown in the same layout.
 */
#include "service/linking.hpp"
#include "service/routes.hpp"

#include <string>

namespace lumenrift::devstack {

namespace http = boost::beast::http;

namespace {

// Title and content go into the markup unchanged, so callers must escape whatever comes from a
// request before passing it in.
std::string page(std::string_view title, const std::string& content) {
    return "<!doctype html><html lang=\"en\"><meta charset=\"utf-8\">"
           "<meta name=\"viewport\" content=\"width=device-width,initial-scale=1\">"
           "<title>" + std::string(title) + " · lumenrift devstack</title>"
           "<body style=\"font-family:system-ui,sans-serif;text-align:center;margin-top:15vh\">"
           "<h1>" + std::string(title) + "</h1>" + content + "</body></html>";
}

// The code can come straight from the address or a form, so it is escaped before it is shown.
std::string code_block(const std::string& code) {
    return "<p style=\"font:700 2.5rem ui-monospace,monospace;letter-spacing:.15em\">" + html_escape(code) + "</p>";
}

std::string decision_forms(const std::string& code) {
    // The value stands inside a quoted attribute, so a quote in the code must not be able to end
    // it. The field is put in both forms because a browser submits just the fields of the form
    // whose button was pressed.
    const std::string field = "<input type=\"hidden\" name=\"code\" value=\"" + html_escape(code) + "\">";
    return "<p>Check that the agent shows the same code.</p>"
           "<form method=\"post\" action=\"/link/approve\" style=\"display:inline\">" + field +
           "<button type=\"submit\" style=\"font-size:1.2rem;margin:.5rem\">Approve</button></form>"
           "<form method=\"post\" action=\"/link/deny\" style=\"display:inline\">" + field +
           "<button type=\"submit\" style=\"font-size:1.2rem;margin:.5rem\">Deny</button></form>";
}

std::string outcome_text(LinkStatus status) {
    switch (status) {
        case LinkStatus::approved: return "<p>Approved. The agent is linked now.</p>";
        case LinkStatus::denied: return "<p>Denied. The agent was not linked.</p>";
        case LinkStatus::expired: return "<p>This code expired. Run the agent again for a new one.</p>";
        // A pending link has no outcome yet; link_page shows the forms for it instead.
        case LinkStatus::pending: break;
    }
    return "";
}

HttpResponse link_page(const HttpRequest& request, const ServiceState& state, const std::string& code) {
    // An empty result means that no stored link shows the code, which is different from a link
    // that has expired: that one still gets a page with its outcome.
    const auto status = link_status(state, code);
    if (!status) return html_answer(request, 404, page("Unknown link", "<p>No link shows this code.</p>"));
    const std::string body = code_block(code) + (*status == LinkStatus::pending ? decision_forms(code) : outcome_text(*status));
    return html_answer(request, 200, page("Link a computer", body));
}

// Builds both decision routes; `approve` is fixed in the handler, so the path alone decides the
// answer and the form carries just the code.
Route decision_route(std::string path, std::shared_ptr<ServiceState> state, bool approve) {
    return {http::verb::post, std::move(path), [state, approve](const HttpRequest& request, const boost::urls::url_view&) {
                const auto code = form_value(request.body(), "code");
                if (!code) return html_answer(request, 400, page("Unknown link", "<p>The form carried no code.</p>"));
                const auto decided = decide_link(*state, *code, approve);
                // The refusal brings its own HTTP status, and its text is escaped like the code.
                if (const auto* refusal = std::get_if<Refusal>(&decided))
                    return html_answer(request, refusal->status,
                                       page("Link a computer", code_block(*code) + "<p>" + html_escape(refusal->error) + "</p>"));
                // A decision that succeeds is either approved or denied, so outcome_text has a
                // sentence for it. Sending the same form twice shows the same page again.
                return html_answer(request, 200, page("Link a computer", code_block(*code) + outcome_text(std::get<LinkStatus>(decided))));
            }};
}

}  // namespace

void add_link_page_routes(Routes& routes, std::shared_ptr<ServiceState> state) {
    routes.push_back({http::verb::get, "/link", [state](const HttpRequest& request, const boost::urls::url_view& target) {
                          // A missing code becomes an empty one and goes through the same lookup.
                          return link_page(request, *state, query_value(target, "code").value_or(""));
                      }});
    routes.push_back(decision_route("/link/approve", state, true));
    routes.push_back(decision_route("/link/deny", state, false));
}

}  // namespace lumenrift::devstack
