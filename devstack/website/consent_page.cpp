// The sign-in consent of the host-app flow: the person allows or denies, and
// the browser goes back to the app's listener on this computer either way.

#include "log.hpp"
#include "service/pkce.hpp"
#include "service/sign_in.hpp"
#include "website/page.hpp"
#include "website/website_routes.hpp"

#include <string>

namespace lumenrift::devstack {

namespace http = boost::beast::http;

namespace {

// Consent page and refusal share this title. PageText owns its text, so each use makes a
// std::string of it.
constexpr std::string_view consent_title = "Sign in to Lumenrift";

// Only the value is escaped; the name goes into the markup as it stands, so callers pass fixed
// names such as "challenge". A quote in an unescaped value would end the attribute early.
std::string hidden(std::string_view name, std::string_view value) {
    return "<input type=\"hidden\" name=\"" + std::string(name) + "\" value=\"" + html_escape(value) + "\">";
}

// The page's own form comes back with what it was given; anything else is refused.
struct Consent {
    std::string challenge;
    std::string port;
};

// Gives nothing unless both fields are there and pass their text checks. The order in the
// condition matters: each optional is tested before it is dereferenced, so a body without a port
// stops at !port.
std::optional<Consent> consent_of(std::string_view body) {
    auto challenge = form_value(body, "challenge");
    auto port = form_value(body, "port");
    if (!challenge || !is_challenge_text(*challenge) || !port || !is_port_text(*port)) return std::nullopt;
    return Consent{std::move(*challenge), std::move(*port)};
}

// Answers with a page instead of a redirect: without a port that passed its check there is no
// listener to send the browser back to.
HttpResponse refused_form(const HttpRequest& request) {
    return page_answer(request, 400, {std::string(consent_title), problem_text("This sign-in form is not valid. Start the sign-in again in the app."), ""});
}

}  // namespace

HttpResponse consent_page(const HttpRequest& request, std::string_view challenge, std::string_view port) {
    // Both forms get the same hidden fields, so whichever button is pressed, the POST brings
    // consent_of the challenge and the port.
    const std::string fields = hidden("challenge", challenge) + hidden("port", port);
    const std::string content =
        "<section class=\"panel center\">"
        "<p class=\"lead\">An app on this computer asks to sign in to Lumenrift with your Discord account.</p>"
        "<p>It will learn your Discord name and whether you belong to the Lumenrift community.<br>"
        "Allow it only if you started the sign-in yourself.</p>"
        "<form method=\"post\" action=\"/sign-in/allow\" class=\"inline\">" + fields +
        "<button type=\"submit\" class=\"big\">Allow</button></form>"
        "<form method=\"post\" action=\"/sign-in/deny\" class=\"inline\">" + fields +
        "<button type=\"submit\" class=\"big quiet\">Deny</button></form></section>";
    return page_answer(request, 200, {std::string(consent_title), content, ""});
}

void add_consent_routes(Routes& routes, std::shared_ptr<ServiceState> state) {
    routes.push_back({http::verb::post, "/sign-in/allow", [state](const HttpRequest& request, const boost::urls::url_view&) {
                          auto consent = consent_of(request.body());
                          if (!consent) return refused_form(request);
                          // Only the challenge is moved from; the port is a separate member and
                          // stays usable in whatever order the arguments are evaluated. The move
                          // is why consent is not const here, unlike in the deny handler.
                          return see_other(request, consent_given_address(*state, std::move(consent->challenge), consent->port));
                      }});
    // Denying captures no state, but the form is still checked, because its port decides where the
    // redirect goes.
    routes.push_back({http::verb::post, "/sign-in/deny", [](const HttpRequest& request, const boost::urls::url_view&) {
                          const auto consent = consent_of(request.body());
                          if (!consent) return refused_form(request);
                          log_line("sign-in denied on the consent page");
                          return see_other(request, consent_refused_address(consent->port));
                      }});
}

}  // namespace lumenrift::devstack
