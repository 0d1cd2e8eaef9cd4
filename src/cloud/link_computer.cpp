/*
 * Links the computer in two stages: one POST obtains a code, a secret and an address, then a loop
 * of POSTs sends the secret back until the request is approved, refused or expired. The code and
 * address are shown to the user, while the secret goes only into the poll body. The calling thread
 * sleeps between polls, so it is blocked for the whole dialogue.
 */
#include "cloud/link_computer.hpp"

#include "cloud/service_request.hpp"
#include "identity/agent_key.hpp"
#include "json/read.hpp"
#include "platform/platform.hpp"
#include "settings/settings.hpp"
#include "share/event_stream.hpp"
#include "version.hpp"

#include <boost/json/object.hpp>

#include <thread>

namespace lumenrift::cloud {

namespace {

// An answer that is no object, or lacks the member, reads as an empty string, so callers test for
// empty text and not for the answer's shape.
std::string text_member(const boost::json::value& answer, std::string_view key) {
    const auto* object = answer.if_object();
    if (object == nullptr) return {};
    return std::string(json::string_member(*object, key).value_or(""));
}

std::chrono::seconds expiry_of(const boost::json::value& answer) {
    const auto* object = answer.if_object();
    const auto seconds = object ? json::uint_member(*object, "expiresIn") : std::nullopt;
    if (!seconds) return link_default_expiry;
    // The inner min runs on the unsigned value, so a huge number cannot turn negative in the cast.
    // 300 gives 300 s, 5000 is cut to 900 s, and 0 gives a deadline that has already passed, so no
    // poll is sent.
    return std::min(std::chrono::seconds(static_cast<std::int64_t>(std::min<std::uint64_t>(*seconds, 1u << 30))), link_max_expiry);
}

}  // namespace

Result<std::string> link_computer(const std::filesystem::path& data_folder, std::chrono::milliseconds poll_interval) {
    const boost::json::object start_body{{"platform", platform::platform_name()}, {"version", agent_version}};
    auto started = service_request("POST", "/api/agent/claim/start", std::nullopt, boost::json::value(start_body));
    if (auto* error = std::get_if<ServiceError>(&started)) {
        if (std::holds_alternative<service_error::Unauthorized>(*error)) return fail("This agent is not linked.");
        return fail(std::get<service_error::Message>(*error).text);
    }
    const auto& answer = std::get<boost::json::value>(started);
    const std::string code = text_member(answer, "code");
    const std::string secret = text_member(answer, "secret");
    const std::string url = text_member(answer, "url");
    if (code.empty() || secret.empty()) return fail("The service did not give a linking code.");

    // One line each, so that the service's address and code are shown as
    // text, whatever they hold.
    share::write_stdout_line("To link this computer, open:");
    share::write_stdout_line("");
    share::write_stdout_line("    " + url);
    share::write_stdout_line("");
    share::write_stdout_line("and check the code is " + code + ". Waiting...");
    // Only web addresses reach the browser; anything else stays on screen.
    platform::open_web_page(url, settings::current().open_url_program);

    // The steady clock keeps the deadline in place when the system time is changed.
    const auto deadline = std::chrono::steady_clock::now() + expiry_of(answer);
    const boost::json::value poll_body = boost::json::object{{"secret", secret}};
    while (std::chrono::steady_clock::now() < deadline) {
        // Sleeping comes before asking, so the first poll goes out one interval after the code is
        // shown, and the last may go out up to about one interval past the deadline.
        std::this_thread::sleep_for(poll_interval);
        auto polled = service_request("POST", "/api/agent/claim/poll", std::nullopt, poll_body);
        const auto* reply = std::get_if<boost::json::value>(&polled);
        if (reply == nullptr) continue;  // a failed poll is tried again
        const std::string status = text_member(*reply, "status");
        if (status == "denied") return fail("The request was refused on the website.");
        if (status == "expired") break;
        // A pending, missing or unknown status just means another round.
        if (status != "approved") continue;

        const std::string key = text_member(*reply, "key");
        if (key.empty()) return fail("The service did not give a key.");
        // A key that cannot be stored ends the linking as a failure, since the next run would not
        // find it.
        if (auto saved = identity::save_agent_key(data_folder, key); !saved) return saved.failure();
        return key;
    }
    return fail("The code expired. Run the agent again.");
}

}  // namespace lumenrift::cloud
