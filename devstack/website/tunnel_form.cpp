/*
 * Turns a posted form body into typed strings, then judges them and, when every field passes,
 * yields the fields of a tunnel definition. read_tunnel_form refuses nothing; it keeps what was
 * sent so that a refused form can be shown again as typed. check_tunnel_form runs the check of
 * each field instead of stopping at the first failure, so one answer names all the wrong fields.
 * Nothing here keeps state between calls.
 */
#include "website/tunnel_form.hpp"

#include "encoding/ip_address_text.hpp"
#include "service/route.hpp"

#include <algorithm>

namespace lumenrift::devstack {

namespace {

std::string field(std::string_view body, std::string_view key) { return form_value(body, key).value_or(""); }

// Cuts spaces and tabs only; a line break at either end stays, and in a name it is then refused as
// a control character. The result is a view into `text`.
std::string_view trimmed(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
    return text;
}

bool offers(std::span<const Choice> choices, std::string_view value) {
    return std::any_of(choices.begin(), choices.end(), [&](const Choice& choice) { return choice.value == value; });
}

// Joins the labels for a sentence: the regions read "Automatic, India, Europe or Los Angeles".
std::string choice_list(std::span<const Choice> choices) {
    std::string list;
    for (std::size_t i = 0; i < choices.size(); ++i) {
        if (i > 0) list += i + 1 == choices.size() ? " or " : ", ";
        // "Automatic (fastest)" reads as "Automatic" in a sentence.
        const std::string_view label = choices[i].label;
        // Without " (" find gives npos, and substr then takes the whole label.
        list += label.substr(0, label.find(" ("));
    }
    return list;
}

// Characters, not bytes: continuation bytes of UTF-8 do not count.
std::size_t character_count(std::string_view text) {
    return static_cast<std::size_t>(
        std::count_if(text.begin(), text.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

// Bytes from 0x80 up pass, so letters outside ASCII are allowed in UTF-8.
bool has_control_character(std::string_view text) {
    return std::any_of(text.begin(), text.end(), [](char c) {
        const auto byte = static_cast<unsigned char>(c);
        return byte < 0x20 || byte == 0x7F;
    });
}

// 1 to 65535 in decimal digits only; leading zeros are fine for a person.
std::optional<std::uint16_t> port_number(std::string_view text) {
    // Five digits reach 99999 at most, so `value` cannot overflow before the range check below.
    if (text.empty() || text.size() > 5) return std::nullopt;
    unsigned value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + static_cast<unsigned>(c - '0');
    }
    if (value == 0 || value > 65535) return std::nullopt;
    return static_cast<std::uint16_t>(value);
}

}  // namespace

// The result points into `choices` or is `value` itself, so the text behind `value` must outlive
// it.
std::string_view label_of(std::span<const Choice> choices, std::string_view value) {
    for (const Choice& choice : choices)
        if (choice.value == value) return choice.label;
    return value;
}

TunnelForm read_tunnel_form(std::string_view body) {
    auto proxy_protocol = field(body, "proxyProtocol");
    // An empty value counts as a missing field here, so it never reaches the check as an unknown
    // setting.
    if (proxy_protocol.empty()) proxy_protocol = "off";
    return {field(body, "name"), field(body, "type"), field(body, "localIp"), field(body, "localPort"),
            field(body, "region"), std::move(proxy_protocol)};
}

CheckedForm check_tunnel_form(const TunnelForm& form) {
    CheckedForm checked;
    auto& problems = checked.problems;
    const std::string_view name = trimmed(form.name);
    if (name.empty())
        problems.push_back({"name", "Give the tunnel a name."});
    else if (has_control_character(name))
        problems.push_back({"name", "A name cannot hold control characters."});
    else if (character_count(name) > name_length_limit)
        problems.push_back({"name", "A name has at most " + std::to_string(name_length_limit) + " characters."});

    if (!offers(tunnel_types, form.type))
        problems.push_back({"type", "Unknown type \"" + form.type + "\". Choose " + choice_list(tunnel_types) + "."});

    const std::string_view local_ip = trimmed(form.local_ip);
    if (!encoding::is_ip_text(local_ip))
        problems.push_back({"localIp", "The local address must be an IP address, like 127.0.0.1."});

    const auto port = port_number(trimmed(form.local_port));
    if (!port) problems.push_back({"localPort", "The local port must be a number from 1 to 65535."});

    if (!offers(tunnel_regions, form.region))
        problems.push_back(
            {"region", "Unknown region \"" + form.region + "\". Choose " + choice_list(tunnel_regions) + "."});

    if (!offers(tunnel_proxy_protocols, form.proxy_protocol))
        problems.push_back({"proxyProtocol", "Unknown player address setting \"" + form.proxy_protocol + "\". Choose " +
                                                 choice_list(tunnel_proxy_protocols) + "."});

    // A missing port has added a problem above, so *port holds a value here. Name and address are
    // stored trimmed; the other texts matched a choice exactly.
    if (problems.empty())
        checked.fields =
            TunnelFields{std::string(name), form.type, std::string(local_ip), *port, form.region, form.proxy_protocol};
    return checked;
}

}  // namespace lumenrift::devstack
