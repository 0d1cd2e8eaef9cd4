/*
 * Opens the page, then stores its address under a mutex before emitting the event, so a launcher
 * that answers at once finds it already there; a later sign-in replaces it.
 */
#include "share/sign_in_page.hpp"

#include "platform/platform.hpp"
#include "settings/settings.hpp"
#include "share/event_stream.hpp"

#include <mutex>

namespace lumenrift::share {

namespace {

std::mutex pending_mutex;
std::optional<std::string> pending_url;

}  // namespace

bool open_sign_in_page(const std::string& url) {
    platform::open_web_page(url, settings::current().open_url_program);
    {
        const std::lock_guard lock(pending_mutex);
        pending_url = url;
    }
    emit_event(event::SignIn{url});
    return true;
}

std::optional<std::string> pending_sign_in_url() {
    const std::lock_guard lock(pending_mutex);
    return pending_url;
}

}  // namespace lumenrift::share
