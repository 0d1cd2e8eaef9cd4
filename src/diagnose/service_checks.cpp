/*
 * Asks the web service two questions, each under the same time limit: whether it answers at all,
 * and which tunnels belong to a key. check_service needs no key and makes a plain GET;
 * check_tunnel_list sends the key and reads the answer with the runner's own parser. Both block
 * the calling thread until they have a result, and both put failures into the returned check.
 */
#include "diagnose/service_checks.hpp"

#include "cloud/service_request.hpp"
#include "diagnose/shown_text.hpp"
#include "http/blocking_http.hpp"
#include "runner/sync_loop.hpp"
#include "settings/settings.hpp"

#include <algorithm>

namespace lumenrift::diagnose {

namespace {

using Clock = std::chrono::steady_clock;

std::string took(Clock::time_point start) {
    return std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count()) + " ms";
}

}  // namespace

Check check_service() {
    const auto& base = settings::current().service_base_url;
    Check check{"service", "Web service", Check::ok, {}};
    http::HttpRequestSpec request;
    request.method = "GET";
    request.url = base + "/";
    request.user_agent = std::string(cloud::user_agent);
    request.overall_limit = service_limit;
    request.connect_limit = service_limit;
    // Bounds how much of the page is accepted, as its content is not used.
    request.answer_limit = 64 * 1024;
    const auto start = Clock::now();
    const auto answer = http::perform(request);
    // Only a request without an answer is a problem. The HTTP status is not looked at, so an error
    // page also counts as reached.
    if (!answer) {
        check.verdict = Check::problem;
        check.detail = sentence(answer.error()) + " Check this computer's internet connection; a firewall, proxy or " +
                       "antivirus may be blocking the agent.";
        return check;
    }
    // Any answer will do: it took a connection, and TLS with a valid certificate.
    const bool tls = base.starts_with("https://");
    check.detail = base + " answered " + (tls ? "over TLS with a valid certificate " : "(without TLS) ") + "in " +
                   took(start) + ".";
    return check;
}

TunnelListCheck check_tunnel_list(const std::string& key, const std::string& agent) {
    // The list stays empty as an optional on failure. An account without tunnels gives an ok
    // verdict and a present list of size 0, so callers must tell the two apart.
    TunnelListCheck result{{"tunnel-list", "Tunnel list", Check::problem, {}}, std::nullopt};
    auto& check = result.check;
    const auto start = Clock::now();
    auto answer = cloud::service_request("GET", runner::sync_path(""), key, std::nullopt,
                                         cloud::ServiceLimits{service_limit, service_limit});
    if (auto* error = std::get_if<cloud::ServiceError>(&answer)) {
        if (std::holds_alternative<cloud::service_error::Unauthorized>(*error)) {
            check.detail = "the service does not know this computer's key: it was removed from its account on " +
                           settings::current().website_host + ". Run `" + agent + " unlink`, then `" + agent +
                           " run` to link it again.";
        } else {
            // Unauthorized is handled above, which leaves Message; std::get would throw for a
            // further kind of error, so a new one needs its own branch.
            check.detail = sentence(std::get<cloud::service_error::Message>(*error).text);
        }
        return result;
    }
    auto tunnels = runner::read_tunnel_definitions(std::get<boost::json::value>(answer));
    // Counted, like the size in the text below, before the list is moved into the result.
    const auto enabled = std::count_if(tunnels.begin(), tunnels.end(), [](const auto& t) { return t.enabled; });
    check.verdict = Check::ok;
    if (tunnels.empty()) {
        check.detail = "no tunnels yet (" + took(start) + "). Make one on " + settings::current().website_host + ".";
    } else {
        check.detail = std::to_string(tunnels.size()) + (tunnels.size() == 1 ? " tunnel, " : " tunnels, ") +
                       std::to_string(enabled) + " of them enabled (" + took(start) + ").";
    }
    result.tunnels = std::move(tunnels);
    return result;
}

}  // namespace lumenrift::diagnose
