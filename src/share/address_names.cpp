/*
 * Checks the launcher's claims and releases against the tunnel and the saved address, and passes
 * the accepted ones to the relay. An empty result means only that the request was handed on: the
 * saved address changes in on_name_event, once the relay has answered.
 */
#include "share/address_names.hpp"

#include "encoding/unicode_space.hpp"
#include "share/saved_address.hpp"

#include <boost/json/object.hpp>
#include <boost/json/value.hpp>

#include <algorithm>

namespace lumenrift::share {

namespace {

// Valid names are ASCII, so ASCII lower case is the whole of it.
std::string lower_case(std::string_view text) {
    std::string out(text);
    std::transform(out.begin(), out.end(), out.begin(),
                   [](unsigned char c) { return static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c); });
    return out;
}

}  // namespace

std::optional<HostEvent> on_claim(const AddressScope& scope, const tunnel::TunnelHandle& handle,
                                  std::string_view name) {
    if (!handle.online) return event::Error{"Make a server public first, then pick your address."};
    const auto saved = load_saved_address(scope.folder);
    // A saved name in the same region does not stop a claim; with one saved in region "a", a claim
    // in region "b" is refused.
    if (!saved.name.empty() && saved.region != scope.region)
        return event::Error{"You already have " + saved.address + " on another region's relay."};
    boost::json::object command;
    command["type"] = "claim_name";
    // Trimmed, then lowered: " MyShop " is sent as "myshop".
    command["name"] = lower_case(encoding::trim_unicode_space(name));
    tunnel::send_command(handle, boost::json::value(std::move(command)));
    return std::nullopt;
}

std::optional<HostEvent> on_release(const AddressScope& scope, const tunnel::TunnelHandle& handle) {
    if (!handle.online) return event::Error{"Make a server public first, then remove your address."};
    // Nothing saved has an empty region, which is nobody's.
    if (load_saved_address(scope.folder).region != scope.region)
        return event::Error{"Your address lives on another region."};
    tunnel::release_name(handle);
    return std::nullopt;
}

HostEvent on_name_event(const AddressScope& scope, std::string_view name, std::string_view address) {
    const bool released = name.empty();
    // A release clears the region too, so a later on_release finds none to match and a later claim
    // is not tied to the old region.
    const auto saved = released ? save_address(scope.folder, "", "", "")
                                : save_address(scope.folder, name, address, scope.region);
    // The relay has already acted here, so a failed save is reported in place of its confirmation.
    if (!saved) return event::Error{"Couldn't save your address: " + saved.error()};
    if (released) return event::Log{"Your address was removed."};
    return event::Log{"Your address is " + std::string(address)};
}

}  // namespace lumenrift::share
