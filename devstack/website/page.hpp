#pragma once
// The website's pages share one frame: the header with the way back to the
// agents, the title, the style sheet. Pages are built as text on the server;
// only the live view of the tunnels runs a script.

#include "net/http_server.hpp"

#include <string>
#include <string_view>

namespace lumenrift::devstack {

struct PageText {
    std::string title;           // the page's heading and the browser tab's text
    std::string content;         // HTML inside <main>, already escaped
    std::string script;          // the address of a script to run, or empty
};

HttpResponse page_answer(const HttpRequest& request, unsigned status, const PageText& page);

// After a form did its work, the browser fetches `location` anew, so that
// reloading that page does not send the form again.
HttpResponse see_other(const HttpRequest& request, const std::string& location);

// "<p class="problem" role="alert">…</p>" for a refusal shown to the person.
std::string problem_text(std::string_view message);

// "5 s ago", "3 min ago", "2 h ago" between two times in ms since 1970.
std::string time_ago(std::int64_t then, std::int64_t now);

}  // namespace lumenrift::devstack
