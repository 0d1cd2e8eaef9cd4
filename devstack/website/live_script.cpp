// The live view of an agent's page: every second it asks for what the agent
// last reported and puts each tunnel's state, address and log lines into its
// card, so that the person sees a tunnel go online without reloading.

#include "service/route.hpp"
#include "website/website_routes.hpp"

#include <string_view>

namespace lumenrift::devstack {

namespace {

constexpr std::string_view script = R"js("use strict";
const list = document.querySelector("[data-live]");

function show(view) {
  for (const tunnel of view.tunnels) {
    const card = list.querySelector(`[data-tunnel="${tunnel.id}"]`);
    if (!card) continue;
    const state = card.querySelector('[data-field="state"]');
    state.textContent = tunnel.state;
    state.className = "state " + tunnel.state;
    card.querySelector('[data-field="address"]').textContent = tunnel.address;
    const log = card.querySelector('[data-field="lines"]');
    const text = tunnel.lines.join("\n");
    if (log.textContent !== text) {
      log.textContent = text;
      log.scrollTop = log.scrollHeight;
    }
  }
  const reported = document.querySelector('[data-field="reported"]');
  if (reported) reported.textContent = view.reported;
}

async function refresh() {
  try {
    const answer = await fetch(list.dataset.live, { cache: "no-store" });
    if (answer.ok) show(await answer.json());
  } catch {
    // The devstack is away for a moment; the next round tries again.
  }
  setTimeout(refresh, 1000);
}

if (list) refresh();
)js";

}  // namespace

void add_live_script_route(Routes& routes) {
    routes.push_back({boost::beast::http::verb::get, "/live.js", [](const HttpRequest& request, const boost::urls::url_view&) {
                          return text_response(request, 200, "text/javascript; charset=utf-8", std::string(script));
                      }});
}

}  // namespace lumenrift::devstack
