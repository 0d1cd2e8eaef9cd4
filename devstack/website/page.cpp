/*
 * Wraps a page's content in the common HTML frame and supplies the small pieces pages are made of:
 * redirects, problem messages and ages. The title and the script's address are escaped here, but
 * the content is inserted unchanged, so whoever builds it must escape every outside value first.
 * problem_text returns such finished HTML and can be joined into the content directly.
 */
#include "website/page.hpp"

#include "service/route.hpp"

#include <boost/beast/http/field.hpp>

#include <algorithm>

namespace lumenrift::devstack {

HttpResponse page_answer(const HttpRequest& request, unsigned status, const PageText& page) {
    std::string html =
        "<!doctype html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n"
        "<meta name=\"viewport\" content=\"width=device-width,initial-scale=1\">\n"
        "<title>" + html_escape(page.title) + " · Lumenrift devstack</title>\n"
        "<link rel=\"stylesheet\" href=\"/site.css\">\n";
    // With defer the script runs after the document is parsed, so it finds the elements of <main>
    // although its tag stands in the head.
    if (!page.script.empty()) html += "<script src=\"" + html_escape(page.script) + "\" defer></script>\n";
    html += "</head>\n<body>\n"
            "<header class=\"bar\"><a class=\"brand\" href=\"/\">Lumenrift <span>devstack</span></a>"
            "<nav><a href=\"/\">Agents</a><a href=\"/link\">Link a computer</a></nav></header>\n"
            "<main>\n<h1>" + html_escape(page.title) + "</h1>\n" + page.content + "\n</main>\n</body>\n</html>\n";
    return html_answer(request, status, std::move(html));
}

HttpResponse see_other(const HttpRequest& request, const std::string& location) {
    HttpResponse response = text_response(request, 303, "text/plain; charset=utf-8", "");
    response.set(boost::beast::http::field::location, location);
    return response;
}

std::string problem_text(std::string_view message) {
    return "<p class=\"problem\" role=\"alert\">" + html_escape(message) + "</p>";
}

std::string time_ago(std::int64_t then, std::int64_t now) {
    // A `then` later than `now` counts as 0 s. Divisions round down: 59999 ms gives "59 s ago",
    // 60000 ms "1 min ago" and 7199999 ms "1 h ago".
    const std::int64_t seconds = std::max<std::int64_t>(0, (now - then) / 1000);
    if (seconds < 60) return std::to_string(seconds) + " s ago";
    if (seconds < 3600) return std::to_string(seconds / 60) + " min ago";
    return std::to_string(seconds / 3600) + " h ago";
}

}  // namespace lumenrift::devstack
