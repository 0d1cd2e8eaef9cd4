#pragma once
// Public address names of a shared server: `claim <name>` and `release` from
// the launcher, and the relay's confirmation that a name was given or
// released. A name lives on the relay of one region, so a server whose saved
// name belongs to another region may neither claim nor release here.

#include "share/host_event.hpp"
#include "tunnel/tunnel_handle.hpp"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace lumenrift::share {

struct AddressScope {
    std::filesystem::path folder;  // the server's working folder, holding custom-address.json
    std::string region;            // code of the region the tunnel runs in
};

// Asks the relay for `name` (already valid), or says why not. Only while the
// relay has confirmed the registration: before that a command would be lost.
std::optional<HostEvent> on_claim(const AddressScope& scope, const tunnel::TunnelHandle& handle,
                                  std::string_view name);

// Asks the relay to forget the saved name, or says why not.
std::optional<HostEvent> on_release(const AddressScope& scope, const tunnel::TunnelHandle& handle);

// Remembers what the relay confirmed (an empty name: the release) and returns
// the line that tells the launcher.
HostEvent on_name_event(const AddressScope& scope, std::string_view name, std::string_view address);

}  // namespace lumenrift::share
