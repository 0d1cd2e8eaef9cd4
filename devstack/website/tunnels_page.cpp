// One agent's page: its tunnels as cards that the live view keeps current,
// the form that creates or edits a tunnel, and the buttons that enable,
// disable, block and delete. Every change is a new revision for the agent.

#include "json/read.hpp"
#include "service/agents.hpp"
#include "website/page.hpp"
#include "website/tunnel_edits.hpp"
#include "website/tunnel_form.hpp"
#include "website/website_routes.hpp"

#include <boost/json/object.hpp>

#include <charconv>
#include <string>
#include <vector>

namespace lumenrift::devstack {

namespace http = boost::beast::http;

namespace {

// The whole text must be the number: "12x" stops from_chars at the x, so `end` is not the end of
// the text and the result is empty. A value too large for Number is refused through `error`, and
// so are a leading space or a plus sign. A minus sign is accepted only when Number is signed.
template <class Number>
std::optional<Number> number_text(std::string_view text) {
    Number value{};
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size() || text.empty()) return std::nullopt;
    return value;
}

// The address already carries a query, so callers add further parameters with an ampersand and may
// end it with a fragment.
std::string agent_address(int number) { return "/agent?n=" + std::to_string(number); }

// The form as it is shown: new or editing `editing`, with what was typed and what is wrong with it.
struct FormView {
    // Empty for a new tunnel. form_html takes the heading, the target route, the hidden id and the
    // buttons from this.
    std::optional<std::uint64_t> editing;
    TunnelForm typed;
    std::vector<FieldProblem> problems;
};

// The pointer leads into form.problems and holds only while that vector is unchanged. A problem
// with an empty field name matches no control, so it shows up only in the messages above the form.
const FieldProblem* problem_of(const FormView& form, std::string_view field) {
    for (const auto& problem : form.problems)
        if (problem.field == field) return &problem;
    return nullptr;
}

// Label and control go into the page unescaped: the label must be fixed text and the control
// finished HTML. The label finds its control through the "field-" id, which text_input and
// select_input build the same way.
std::string field_html(const FormView& form, std::string_view name, std::string_view label, const std::string& control) {
    const bool wrong = problem_of(form, name) != nullptr;
    std::string html = "<div class=\"field" + std::string(wrong ? " wrong" : "") + "\">";
    // The messages stand together above the form; a wrong field is marked.
    html += "<label for=\"field-" + std::string(name) + "\">" + std::string(label) + "</label>" + control;
    return html + "</div>";
}

// Only the value is escaped, so name and `extra` must be literals from the code. `extra` has to
// begin with a space, since it follows the closing quote of the value directly.
std::string text_input(std::string_view name, const std::string& value, std::string_view extra = "") {
    return "<input id=\"field-" + std::string(name) + "\" name=\"" + std::string(name) + "\" value=\"" +
           html_escape(value) + "\"" + std::string(extra) + ">";
}

std::string select_input(std::string_view name, std::span<const Choice> choices, const std::string& chosen) {
    std::string html = "<select id=\"field-" + std::string(name) + "\" name=\"" + std::string(name) + "\">";
    // Stays false when no offered choice equals `chosen`. An empty `chosen` then adds no option
    // and marks none, and the browser shows the first choice.
    bool known = false;
    for (const Choice& choice : choices) {
        const bool selected = choice.value == chosen;
        known = known || selected;
        html += "<option value=\"" + std::string(choice.value) + "\"" + (selected ? " selected" : "") + ">" +
                std::string(choice.label) + "</option>";
    }
    // A value the list does not offer stays visible, so the person sees what was refused.
    if (!known && !chosen.empty())
        html += "<option value=\"" + html_escape(chosen) + "\" selected>" + html_escape(chosen) + "</option>";
    return html + "</select>";
}

// Draws one form for both uses. The field names below must stay the same as those read_tunnel_form
// reads and check_tunnel_form reports, otherwise a value gets lost or a wrong field is not marked.
std::string form_html(int agent, const FormView& form) {
    std::string html = "<section class=\"panel\" id=\"tunnel-form\"><h2>";
    html += form.editing ? "Edit tunnel " + std::to_string(*form.editing) : std::string("New tunnel");
    html += "</h2>";
    if (!form.problems.empty()) {
        std::string messages;
        // Puts one space between messages and none before the first, so several problems read as
        // one paragraph.
        for (const auto& problem : form.problems) messages += (messages.empty() ? "" : " ") + problem.message;
        html += problem_text(messages);
    }
    // The last part of the address must match the action names given to form_route in
    // add_tunnels_routes.
    html += "<form method=\"post\" action=\"/agent/tunnels/" + std::string(form.editing ? "save" : "create") + "\">";
    html += "<input type=\"hidden\" name=\"agent\" value=\"" + std::to_string(agent) + "\">";
    // The save route answers 400 without this id; the create route does not use one.
    if (form.editing) html += "<input type=\"hidden\" name=\"id\" value=\"" + std::to_string(*form.editing) + "\">";
    html += "<div class=\"fields\">";
    html += field_html(form, "name", "Name", text_input("name", form.typed.name, " placeholder=\"Survival\""));
    html += field_html(form, "type", "Type", select_input("type", tunnel_types, form.typed.type));
    html += field_html(form, "localIp", "Local address", text_input("localIp", form.typed.local_ip));
    html += field_html(form, "localPort", "Local port",
                       text_input("localPort", form.typed.local_port, " inputmode=\"numeric\" placeholder=\"25565\""));
    html += field_html(form, "region", "Region", select_input("region", tunnel_regions, form.typed.region));
    html += field_html(form, "proxyProtocol", "Player addresses",
                       select_input("proxyProtocol", tunnel_proxy_protocols, form.typed.proxy_protocol));
    html += "</div><div class=\"actions\">";
    if (form.editing) {
        html += "<button type=\"submit\">Save</button><a class=\"button quiet\" href=\"" + agent_address(agent) +
                "\">Cancel</a>";
    } else {
        html += "<button type=\"submit\">Create tunnel</button>";
    }
    return html + "</div></form></section>";
}

// A small form with one button that posts the agent and the tunnel to `action`.
std::string button_form(int agent, std::uint64_t id, std::string_view action, std::string_view label,
                        std::string_view style, std::string_view more = "") {
    // `more` is inserted as finished HTML ahead of the button, inside the same form, so that an
    // input in it is posted along with the two ids.
    return "<form class=\"inline\" method=\"post\" action=\"/agent/tunnels/" + std::string(action) + "\">"
           "<input type=\"hidden\" name=\"agent\" value=\"" + std::to_string(agent) + "\">"
           "<input type=\"hidden\" name=\"id\" value=\"" + std::to_string(id) + "\">" + std::string(more) +
           "<button type=\"submit\" class=\"" + std::string(style) + "\">" + std::string(label) + "</button></form>";
}

std::string lines_text(const std::deque<std::string>& lines) {
    std::string text;
    for (const auto& line : lines) text += (text.empty() ? "" : "\n") + line;
    return text;
}

// A stored definition with what the agent reported about it.
struct ShownTunnel {
    // Points into the tunnels of the AgentView, as `seen` points into its reports, so a
    // ShownTunnel must not outlive the view it was made from.
    const boost::json::object* definition = nullptr;
    std::uint64_t id = 0;
    const TunnelSeen* seen = nullptr;   // null: no report named it
};

// The agent's definitions that carry an id, in their order.
std::vector<ShownTunnel> shown_tunnels(const AgentView& agent) {
    // Elements that are not objects or have no unsigned id are passed over: the cards, the edit
    // link and the buttons all address a tunnel by its id.
    std::vector<ShownTunnel> shown;
    for (const auto& element : agent.tunnels) {
        if (!element.is_object()) continue;
        const auto id = json::uint_member(element.as_object(), "id");
        if (!id) continue;
        const auto seen = agent.seen.find(*id);
        shown.push_back({&element.as_object(), *id, seen == agent.seen.end() ? nullptr : &seen->second});
    }
    return shown;
}

// Says "waiting" both when no report named the tunnel and when the reported state is empty. The
// card and live_view both use this, so they agree on the word.
std::string state_word(const ShownTunnel& tunnel) {
    return tunnel.seen && !tunnel.seen->state.empty() ? tunnel.seen->state : "waiting";
}

std::string address_text(const ShownTunnel& tunnel) {
    return tunnel.seen && tunnel.seen->address ? *tunnel.seen->address : "—";
}

// The form's fields as a stored definition has them.
TunnelForm form_of(const boost::json::object& tunnel) {
    // A missing or unusable port becomes an empty text, which the card shows as "?" and the edit
    // form as an empty input. A missing proxyProtocol reads as "off" below, because the setting is
    // stored only when on.
    const auto port = json::uint_member(tunnel, "localPort");
    return {std::string(json::string_member(tunnel, "name").value_or("")),
            std::string(json::string_member(tunnel, "type").value_or("")),
            std::string(json::string_member(tunnel, "localIp").value_or("")),
            port ? std::to_string(*port) : std::string(),
            std::string(json::string_member(tunnel, "region").value_or("")),
            std::string(json::string_member(tunnel, "proxyProtocol").value_or("off"))};
}

// Builds the card from the stored definition and the agent's report. Texts from either are
// escaped; the port is not, since form_of makes it from a number and it holds digits only.
std::string card_html(int agent, const ShownTunnel& tunnel) {
    // The names bind by position, so they must follow the member order of TunnelForm. Swapping two
    // text members there would compile and silently show the wrong values.
    const auto [name, type, local_ip, local_port, region, proxy_protocol] = form_of(*tunnel.definition);
    // A definition without the member counts as disabled and gets the Enable button.
    const bool enabled = json::bool_member(*tunnel.definition, "enabled").value_or(false);
    // The presence of the text is what blocks, not its content: it shows the reason and swaps the
    // Block form for the Unblock button.
    const auto blocked = json::string_member(*tunnel.definition, "blocked");
    const std::string state = state_word(tunnel);
    const std::uint64_t id = tunnel.id;

    // The element id is the anchor the redirects of change_route and form_route jump to. The
    // data-field names "state", "address" and "lines" equal the keys live_view sends for each
    // tunnel, so they have to change together.
    std::string html = "<article class=\"panel tunnel\" id=\"tunnel-" + std::to_string(id) + "\" data-tunnel=\"" +
                       std::to_string(id) + "\">";
    html += "<header><h3>" + html_escape(name.empty() ? "Tunnel " + std::to_string(id) : name) + "</h3>";
    // The state serves as a CSS class as well as the visible word, and it can come from the
    // agent's report, so it is escaped in both places.
    html += "<span class=\"state " + html_escape(state) + "\" data-field=\"state\">" + html_escape(state) + "</span>";
    if (!enabled) html += "<span class=\"meta\">disabled on the website</span>";
    html += "</header><dl>";
    html += "<div><dt>Type</dt><dd>" + html_escape(label_of(tunnel_types, type)) + "</dd></div>";
    html += "<div><dt>Local server</dt><dd>" + html_escape(local_ip) + ":" + (local_port.empty() ? "?" : local_port) +
            "</dd></div>";
    html += "<div><dt>Region</dt><dd>" + html_escape(label_of(tunnel_regions, region)) + "</dd></div>";
    html += "<div><dt>Player addresses</dt><dd data-field=\"proxyProtocol\">" +
            html_escape(label_of(tunnel_proxy_protocols, proxy_protocol)) + "</dd></div>";
    html += "<div><dt>Public address</dt><dd class=\"address\" data-field=\"address\">" + html_escape(address_text(tunnel)) +
            "</dd></div></dl>";
    if (blocked) html += "<p class=\"reason\">Blocked: " + html_escape(*blocked) + "</p>";

    html += "<div class=\"actions\">";
    // The ampersand is written as an entity because it stands in an HTML attribute. For agent 3
    // and tunnel 7 the browser follows /agent?n=3&edit=7#tunnel-form.
    html += "<a class=\"button quiet\" href=\"" + agent_address(agent) + "&amp;edit=" + std::to_string(id) +
            "#tunnel-form\">Edit</a>";
    html += enabled ? button_form(agent, id, "disable", "Disable", "quiet") : button_form(agent, id, "enable", "Enable", "quiet");
    if (blocked) {
        html += button_form(agent, id, "unblock", "Unblock", "quiet");
    } else {
        // The input must be called "reason", the name the block route reads. `required` works only
        // in the browser, so the route checks for an empty reason again.
        html += button_form(agent, id, "block", "Block", "quiet",
                            "<input name=\"reason\" aria-label=\"Reason\" placeholder=\"Reason for the block\" required> ");
    }
    html += button_form(agent, id, "delete", "Delete", "danger");
    html += "</div><pre class=\"log\" data-field=\"lines\">" +
            (tunnel.seen ? html_escape(lines_text(tunnel.seen->lines)) : "") +
            "</pre></article>";
    return html;
}

std::string reported_text(const AgentView& agent, std::int64_t now) {
    return agent.reported_at ? "last report " + time_ago(*agent.reported_at, now) : "no report yet";
}

// Serves the plain view with status 200 and a refused form with 400; the difference lies only in
// the status and in what `form` carries.
HttpResponse agent_page(const HttpRequest& request, unsigned status, const ServiceState& state, const AgentView& agent,
                        const FormView& form) {
    // Read once, so that both ages on the page are measured from the same moment.
    const std::int64_t now = state.now_ms();
    std::string content = "<p class=\"lead\">" + html_escape(agent.client) + " · linked " +
                          time_ago(agent.linked_at, now) + " · <span data-field=\"reported\">" +
                          reported_text(agent, now) + "</span></p>";
    // Only a notice: the form and the cards of a removed agent are still drawn below it.
    if (agent.revoked) content += problem_text("This agent was removed: it can no longer sync its tunnels.");
    content += form_html(agent.number, form);
    // Carries the address of the /agent/live route for this agent, beside the cards it describes.
    content += "<h2>Tunnels</h2><div class=\"tunnels\" data-live=\"/agent/live?n=" + std::to_string(agent.number) + "\">";
    const auto tunnels = shown_tunnels(agent);
    for (const auto& tunnel : tunnels) content += card_html(agent.number, tunnel);
    if (tunnels.empty()) content += "<p class=\"empty\">No tunnels yet. Create one above: the agent starts it within seconds.</p>";
    content += "</div>";
    return page_answer(request, status, {"Agent " + std::to_string(agent.number), content, "/live.js"});
}

HttpResponse missing_page(const HttpRequest& request, unsigned status, const std::string& message) {
    return page_answer(request, status, {"Not found", problem_text(message) + "<p><a href=\"/\">All agents</a></p>", ""});
}

// The form filled from a stored definition, for editing it.
std::optional<TunnelForm> stored_form(const AgentView& agent, std::uint64_t id) {
    // The first definition with the id wins if a list holds the same id twice.
    for (const auto& tunnel : shown_tunnels(agent))
        if (tunnel.id == id) return form_of(*tunnel.definition);
    return std::nullopt;
}

// Uses the same helpers as card_html and agent_page, so a refreshed value has the same wording as
// a freshly loaded page, including the dash for a missing address.
boost::json::object live_view(const ServiceState& state, const AgentView& agent) {
    boost::json::array tunnels;
    for (const auto& tunnel : shown_tunnels(agent)) {
        boost::json::array lines;
        // Without a report the array stays empty but is still sent, so each tunnel in the answer
        // has the same four keys.
        if (tunnel.seen)
            for (const auto& line : tunnel.seen->lines) lines.emplace_back(line);
        tunnels.push_back(boost::json::object{
            {"id", tunnel.id},
            {"state", state_word(tunnel)},
            {"address", address_text(tunnel)},
            {"lines", std::move(lines)},
        });
    }
    return {{"reported", reported_text(agent, state.now_ms())}, {"tunnels", std::move(tunnels)}};
}

// Whom a posted form is about. `id` may be empty only where the caller of subject_of did not ask
// for one.
struct Subject {
    int agent = 0;
    std::optional<std::uint64_t> id;
};

// Reads the hidden inputs of the forms. It checks only that they are whole numbers; whether the
// agent and the tunnel exist is settled later. With needs_id false, a missing or unreadable id is
// no reason to refuse.
std::optional<Subject> subject_of(std::string_view body, bool needs_id) {
    const auto agent = number_text<int>(form_value(body, "agent").value_or(""));
    if (!agent) return std::nullopt;
    const auto id = number_text<std::uint64_t>(form_value(body, "id").value_or(""));
    if (needs_id && !id) return std::nullopt;
    return Subject{*agent, id};
}

// A change that needs no form: done, then back to the agent's page at the tunnel.
Route change_route(std::string action, std::shared_ptr<ServiceState> state,
                   std::function<Refused(boost::json::array&, std::uint64_t, std::string_view body)> change) {
    // The handler holds its own shared_ptr to the state and its own copy of `change`, so both live
    // as long as the route does.
    return {http::verb::post, "/agent/tunnels/" + action,
            [state, change = std::move(change)](const HttpRequest& request, const boost::urls::url_view&) {
                const auto subject = subject_of(request.body(), true);
                if (!subject) return missing_page(request, 400, "The form named no agent and tunnel.");
                // `change` works on the agent's list and either returns nothing or a refusal. It
                // also gets the raw body, from which the block route takes its reason.
                const auto changed = change_tunnels(*state, subject->agent, [&](boost::json::array& tunnels) {
                    return change(tunnels, *subject->id, request.body());
                });
                if (const auto* refusal = std::get_if<Refusal>(&changed)) {
                    // The refusal may be that the agent does not exist. Only an agent that can be
                    // read gets a link back to its page; otherwise the general page carries the
                    // same status and message.
                    const auto agent = view_agent(*state, subject->agent);
                    if (!agent) return missing_page(request, refusal->status, refusal->error);
                    return page_answer(request, refusal->status,
                                       {"Agent " + std::to_string(agent->number),
                                        problem_text(refusal->error) + "<p><a href=\"" + agent_address(agent->number) +
                                            "\">Back to the tunnels</a></p>",
                                        ""});
                }
                // The browser fetches the page anew with GET, so reloading it does not post the
                // change again. After a delete no card has this anchor, and the browser simply
                // shows the page.
                return see_other(request, agent_address(subject->agent) + "#tunnel-" + std::to_string(*subject->id));
            }};
}

// Creating and saving check the form first; a refused form comes back as typed.
Route form_route(std::string action, std::shared_ptr<ServiceState> state, bool editing) {
    return {http::verb::post, "/agent/tunnels/" + action, [state, editing](const HttpRequest& request, const boost::urls::url_view&) {
                // Only saving needs a tunnel id, so `editing` doubles as the needs_id flag.
                const auto subject = subject_of(request.body(), editing);
                if (!subject) return missing_page(request, 400, "The form named no agent or tunnel.");
                // Read before the form is checked, because a refused form is drawn again inside
                // this agent's page.
                const auto agent = view_agent(*state, subject->agent);
                if (!agent) return missing_page(request, 404, "There is no agent " + std::to_string(subject->agent) + ".");
                // An id sent along with a create form is dropped here, so the form that comes back
                // is still one for a new tunnel.
                FormView form{editing ? subject->id : std::nullopt, read_tunnel_form(request.body()), {}};
                const CheckedForm checked = check_tunnel_form(form.typed);
                // When creating, 0 only stands in until add_tunnel returns the real id.
                std::uint64_t id = editing ? *subject->id : 0;
                if (checked.fields) {
                    // The lambda writes the new id through its reference, and the redirect below
                    // needs it. The return type is spelled out because the two branches return
                    // different types, which the compiler could not deduce.
                    const auto changed = change_tunnels(*state, subject->agent, [&](boost::json::array& tunnels) -> Refused {
                        if (editing) return update_tunnel(tunnels, id, *checked.fields);
                        id = add_tunnel(tunnels, *checked.fields);
                        return std::nullopt;
                    });
                    if (!std::holds_alternative<Refusal>(changed))
                        return see_other(request, agent_address(subject->agent) + "#tunnel-" + std::to_string(id));
                    // The empty field name marks no input: this refusal concerns the change as a
                    // whole, so only its message appears.
                    form.problems.push_back({"", std::get<Refusal>(changed).error});
                } else {
                    form.problems = checked.problems;
                }
                // Nothing changed, so the agent is as it was read above.
                return agent_page(request, 400, *state, *agent, form);
            }};
}

}  // namespace

// Registers the two GET routes and one POST route for each change. Each handler copies the
// shared_ptr, so the state stays alive while the routes do.
void add_tunnels_routes(Routes& routes, std::shared_ptr<ServiceState> state) {
    routes.push_back({http::verb::get, "/agent", [state](const HttpRequest& request, const boost::urls::url_view& target) {
                          const auto number = number_text<int>(query_value(target, "n").value_or(""));
                          // A missing n, one that is not a number and an unknown agent all end in
                          // the same 404.
                          const auto agent = number ? view_agent(*state, *number) : std::nullopt;
                          if (!agent) return missing_page(request, 404, "There is no such agent.");
                          // As constructed, this is the form for a new tunnel, filled with the
                          // defaults of TunnelForm.
                          FormView form;
                          if (const auto edit = query_value(target, "edit")) {
                              const auto id = number_text<std::uint64_t>(*edit);
                              // An edit value that is not a number is treated like an unknown
                              // tunnel: the answer is 404, not an empty form that would create
                              // something.
                              const auto stored = id ? stored_form(*agent, *id) : std::nullopt;
                              if (!stored) return missing_page(request, 404, "This agent has no such tunnel.");
                              form = {id, *stored, {}};
                          }
                          return agent_page(request, 200, *state, *agent, form);
                      }});

    // Looks the agent up as the page does, but answers errors with error_answer instead of a page,
    // since the success answer is JSON too.
    routes.push_back({http::verb::get, "/agent/live", [state](const HttpRequest& request, const boost::urls::url_view& target) {
                          const auto number = number_text<int>(query_value(target, "n").value_or(""));
                          const auto agent = number ? view_agent(*state, *number) : std::nullopt;
                          if (!agent) return error_answer(request, 404, "There is no such agent.");
                          return json_answer(request, 200, live_view(*state, *agent));
                      }});

    // The flag tells the two apart: false adds a tunnel, true requires an id and updates that
    // tunnel.
    routes.push_back(form_route("create", state, false));
    routes.push_back(form_route("save", state, true));
    routes.push_back(change_route("enable", state, [](boost::json::array& tunnels, std::uint64_t id, std::string_view) {
        return set_enabled(tunnels, id, true);
    }));
    routes.push_back(change_route("disable", state, [](boost::json::array& tunnels, std::uint64_t id, std::string_view) {
        return set_enabled(tunnels, id, false);
    }));
    routes.push_back(change_route("block", state, [](boost::json::array& tunnels, std::uint64_t id, std::string_view body) -> Refused {
        const std::string reason = form_value(body, "reason").value_or("");
        // A missing reason and one of only spaces or tabs are refused before the list is touched.
        // Any other reason is passed on as typed, with the spaces around it.
        if (reason.find_first_not_of(" \t") == std::string::npos) return bad_request("Say why the tunnel is blocked.");
        return set_blocked(tunnels, id, reason);
    }));
    routes.push_back(change_route("unblock", state, [](boost::json::array& tunnels, std::uint64_t id, std::string_view) {
        // No reason means no block, so this is the counterpart of the route above.
        return set_blocked(tunnels, id, std::nullopt);
    }));
    // Deletes at once on the post; the list is searched by id, as for the other changes.
    routes.push_back(change_route("delete", state, [](boost::json::array& tunnels, std::uint64_t id, std::string_view) {
        return remove_tunnel(tunnels, id);
    }));
}

}  // namespace lumenrift::devstack
