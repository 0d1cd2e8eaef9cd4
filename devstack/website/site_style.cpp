// The one style sheet of the website: plain CSS, served as it stands.

#include "service/route.hpp"
#include "website/website_routes.hpp"

#include <boost/beast/http/field.hpp>

#include <string_view>

namespace lumenrift::devstack {

namespace {

// Colours are named once in :root and used through var(). The class names are shared with the HTML
// the pages build and with the live script, so a rename must be made on both sides. Between rules
// of equal weight the later one wins: the @media rule cuts .fields from five columns to two on
// narrow windows only because it stands after .fields. The live script sets the class to "state "
// plus the tunnel's state; .state has a ground colour of its own, so a state without a rule here
// still shows as a grey badge.
constexpr std::string_view style = R"css(
:root {
  --ink: #1c2230; --muted: #5d6678; --line: #dde1e8; --paper: #ffffff; --ground: #f3f5f8;
  --accent: #2f5bd8; --accent-dark: #2347ad; --danger: #c23a2b;
  --online: #1f8a4c; --connecting: #b7791f; --error: #c23a2b; --blocked: #7a2e8a; --off: #7b8394;
  font-family: system-ui, -apple-system, "Segoe UI", Roboto, "Noto Sans", sans-serif;
  color: var(--ink); background: var(--ground);
}
* { box-sizing: border-box; }
body { margin: 0; line-height: 1.45; }
a { color: var(--accent); }
.bar { display: flex; align-items: center; gap: 2rem; padding: .8rem 2rem; background: #1c2230; }
.bar a { color: #e9edf5; text-decoration: none; }
.bar .brand { font-weight: 700; font-size: 1.1rem; letter-spacing: .02em; }
.bar .brand span { font-weight: 400; color: #9aa6bd; }
.bar nav { display: flex; gap: 1.4rem; }
.bar nav a:hover { text-decoration: underline; }
main { max-width: 62rem; margin: 0 auto; padding: 1.5rem 2rem 3rem; }
h1 { font-size: 1.6rem; margin: .5rem 0 1rem; }
h2 { font-size: 1.15rem; margin: 2rem 0 .75rem; }
.lead { color: var(--muted); margin-top: -.5rem; }
.panel .lead { margin-top: 0; }
.panel > h2:first-child { margin-top: 0; }
.panel { background: var(--paper); border: 1px solid var(--line); border-radius: .6rem; padding: 1.2rem 1.4rem; margin: 1rem 0; }
.center { text-align: center; }
.code { font: 700 2.4rem ui-monospace, "DejaVu Sans Mono", monospace; letter-spacing: .15em; margin: .8rem 0; }
.problem { background: #fdecea; border: 1px solid #f3b7b0; color: #8c2318; border-radius: .4rem; padding: .6rem .9rem; }
.done { background: #e8f5ee; border: 1px solid #b5dcc5; color: #17613a; border-radius: .4rem; padding: .6rem .9rem; }
.empty { color: var(--muted); font-style: italic; }
button, .button {
  font: inherit; font-weight: 600; border-radius: .4rem; padding: .45rem 1rem; cursor: pointer;
  border: 1px solid var(--accent); background: var(--accent); color: #fff; text-decoration: none; display: inline-block;
}
button:hover, .button:hover { background: var(--accent-dark); }
button.quiet, .button.quiet { background: var(--paper); color: var(--ink); border-color: var(--line); }
button.quiet:hover, .button.quiet:hover { background: var(--ground); }
button.danger { background: var(--paper); color: var(--danger); border-color: #efc0ba; }
button.danger:hover { background: #fdecea; }
button.big { font-size: 1.15rem; padding: .6rem 1.6rem; margin: .4rem; }
form.inline { display: inline; }
.actions { display: flex; flex-wrap: wrap; gap: .5rem; align-items: center; margin-top: .8rem; }
.actions input { width: 12rem; }
label { display: block; font-weight: 600; font-size: .9rem; margin-bottom: .25rem; }
input, select { font: inherit; padding: .4rem .55rem; border: 1px solid #c5cbd6; border-radius: .35rem; background: #fff; width: 100%; }
input:focus, select:focus { outline: 2px solid #b9c9f5; border-color: var(--accent); }
.fields { display: grid; grid-template-columns: 1.6fr 1.5fr 1.2fr .8fr 1.6fr; gap: .9rem; align-items: start; }
.field.wrong input, .field.wrong select { border-color: var(--danger); background: #fffafa; }
.agents { list-style: none; padding: 0; margin: 0; }
.agents li { display: flex; justify-content: space-between; align-items: center; gap: 1rem; }
.agents li + li { border-top: 1px solid var(--line); margin-top: .8rem; padding-top: .8rem; }
.agents .name { font-weight: 700; font-size: 1.05rem; }
.meta { color: var(--muted); font-size: .9rem; }
.tunnels { display: grid; gap: 1rem; }
.tunnels .panel { margin: 0; }
.tunnel header { display: flex; align-items: center; gap: .8rem; }
.tunnel h3 { margin: 0; font-size: 1.1rem; }
.tunnel dl { display: flex; flex-wrap: wrap; gap: .6rem 2.2rem; margin: .8rem 0 0; }
.tunnel dt { color: var(--muted); font-size: .8rem; text-transform: uppercase; letter-spacing: .05em; }
.tunnel dd { margin: 0; font-weight: 600; }
.tunnel .address { font-family: ui-monospace, "DejaVu Sans Mono", monospace; }
.tunnel .reason { color: var(--blocked); margin: .6rem 0 0; }
.state { font-size: .8rem; font-weight: 700; text-transform: uppercase; letter-spacing: .06em; border-radius: 1rem; padding: .15rem .7rem; color: #fff; background: var(--off); }
.state.online { background: var(--online); }
.state.connecting { background: var(--connecting); }
.state.error { background: var(--error); }
.state.blocked { background: var(--blocked); }
.state.off, .state.waiting { background: var(--off); }
.log { background: #141922; color: #d5dbe6; font: .85rem/1.4 ui-monospace, "DejaVu Sans Mono", monospace; border-radius: .4rem; padding: .6rem .8rem; margin: .9rem 0 0; max-height: 10rem; overflow: auto; white-space: pre-wrap; }
.log:empty::before { content: "No log lines yet."; color: #7d8799; }
@media (max-width: 48rem) { .fields { grid-template-columns: 1fr 1fr; } }
)css";

}  // namespace

// The text is a constant built into the program, so this route takes no ServiceState, and a change
// to the CSS shows only after a rebuild. The raw string's delimiter lets the CSS hold quotes and
// brackets as they are, as in "Segoe UI" or var(--ink); only a closing bracket followed by css and
// a quote ends it.
void add_style_route(Routes& routes) {
    // The path has to match the stylesheet link that page_answer writes into the head of its
    // pages; if the two differ, those pages come up unstyled.
    routes.push_back({boost::beast::http::verb::get, "/site.css", [](const HttpRequest& request, const boost::urls::url_view&) {
                          // The type matters: page_answer's doctype puts browsers in standards
                          // mode, where a style sheet sent as anything but text/css is ignored.
                          // The conversion to std::string is spelled out because a string_view
                          // does not turn into one implicitly; it copies the text for each answer.
                          return text_response(request, 200, "text/css; charset=utf-8", std::string(style));
                      }});
}

}  // namespace lumenrift::devstack
