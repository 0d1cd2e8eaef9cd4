#pragma once
// How a host-app command shows the sign-in page: the browser opens it, the
// launcher hears of it as a `sign_in` event, and the address is kept so that
// a pasted answer can be checked against it.

#include <optional>
#include <string>

namespace lumenrift::share {

// Always true: a browser that cannot be started still leaves the launcher
// with the address to show.
bool open_sign_in_page(const std::string& url);

// The address of the most recent sign-in of this process.
std::optional<std::string> pending_sign_in_url();

}  // namespace lumenrift::share
