/*
 * Checks members of a parsed JSON object by presence, type and range, and keeps "absent" apart
 * from "present but wrong". The number helpers build on each other, and the port check on them;
 * conn and rank narrow what text lets through. Text results are views into the object, so they
 * last as long as the parsed document does.
 */
#include "tunnel/relay_fields.hpp"

#include <cmath>
#include <limits>

namespace lumenrift::tunnel::fields {

bool is_whole_number(const boost::json::value& value) {
    if (value.is_int64() || value.is_uint64()) return true;
    if (!value.is_double()) return false;
    const double d = value.get_double();
    // Infinity equals its own truncation, so it has to be ruled out separately.
    return std::isfinite(d) && std::trunc(d) == d;
}

std::optional<std::int64_t> whole_number_in(const boost::json::value& value, std::int64_t low, std::int64_t high) {
    std::optional<std::int64_t> whole;
    if (value.is_int64()) {
        whole = value.get_int64();
    } else if (value.is_uint64()) {
        // Parsed as unsigned only above the signed range, so above any bound used here.
        return std::nullopt;
    } else if (value.is_double()) {
        if (!is_whole_number(value)) return std::nullopt;
        const double d = value.get_double();
        // The range is tested before the cast, because converting a double that the integer type
        // cannot hold is undefined behaviour.
        if (d < static_cast<double>(low) || d > static_cast<double>(high)) return std::nullopt;
        whole = static_cast<std::int64_t>(d);
    }
    if (!whole || *whole < low || *whole > high) return std::nullopt;
    return whole;
}

bool is_plain_non_negative(const boost::json::value& value) {
    return value.is_uint64() || (value.is_int64() && value.get_int64() >= 0);
}

// A JSON null counts as present and fails, like any other value that is not a string.
Member<std::string_view> text(const boost::json::object& object, std::string_view key, std::size_t max_bytes) {
    const auto* value = object.if_contains(key);
    if (value == nullptr) return {};
    const auto* string = value->if_string();
    if (string == nullptr || string->size() > max_bytes) return {false, std::nullopt};
    return {true, std::string_view(*string)};
}

Member<inbound::PortNumber> port(const boost::json::object& object, std::string_view key) {
    const auto* value = object.if_contains(key);
    if (value == nullptr) return {};
    const auto number = whole_number_in(*value, 1, 65535);
    if (!number) return {false, std::nullopt};
    // 25565 and 25565.0 both pass with the same value; the flag is true for the first and false
    // for the second.
    return {true, inbound::PortNumber{static_cast<std::uint16_t>(*number), is_plain_non_negative(*value)}};
}

Member<bool> boolean(const boost::json::object& object, std::string_view key) {
    const auto* value = object.if_contains(key);
    if (value == nullptr) return {};
    if (!value->is_bool()) return {false, std::nullopt};
    return {true, value->get_bool()};
}

std::optional<std::string_view> conn(const boost::json::object& object) {
    // Here a missing member is as bad as a wrong one, so `ok` is not looked at: both leave no
    // value.
    const auto member = text(object, "conn", 128);
    if (!member.value || member.value->empty()) return std::nullopt;
    return member.value;
}

Member<std::string_view> rank(const boost::json::object& object) {
    // No length limit is needed, since the three accepted words bound it.
    auto member = text(object, "rank", std::numeric_limits<std::size_t>::max());
    if (member.value && *member.value != "free" && *member.value != "supporter" && *member.value != "supporter_plus")
        return {false, std::nullopt};
    return member;
}

}  // namespace lumenrift::tunnel::fields
