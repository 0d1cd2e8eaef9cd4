#pragma once
// Checks of single members of a relay message. Each answers whether the
// member passes and, when it is present and passes, its value. A missing
// optional member passes with no value.

#include "tunnel/relay_messages_in.hpp"

#include <boost/json/object.hpp>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

namespace lumenrift::tunnel::fields {

template <class T>
struct Member {
    bool ok = true;
    std::optional<T> value;
};

// A number whose value is whole: 1 and 1.0 both are.
bool is_whole_number(const boost::json::value& value);
// A whole number in [low, high]; the bounds stay well inside ±2^53.
std::optional<std::int64_t> whole_number_in(const boost::json::value& value, std::int64_t low, std::int64_t high);
// Written without fraction or exponent, and not negative.
bool is_plain_non_negative(const boost::json::value& value);

// Text of at most `max_bytes` bytes.
Member<std::string_view> text(const boost::json::object& object, std::string_view key, std::size_t max_bytes);
// An integer 1-65535.
Member<inbound::PortNumber> port(const boost::json::object& object, std::string_view key);
Member<bool> boolean(const boost::json::object& object, std::string_view key);
// A connection identifier: text of 1-128 bytes, always required.
std::optional<std::string_view> conn(const boost::json::object& object);
// Absent, or one of "free", "supporter", "supporter_plus".
Member<std::string_view> rank(const boost::json::object& object);

}  // namespace lumenrift::tunnel::fields
