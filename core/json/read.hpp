#pragma once
// Lenient reading of JSON from files and peers: one object at the top level,
// whitespace around it and nothing else. Members of the wrong type count as
// absent, so every getter answers "absent" rather than failing.

#include <boost/json/object.hpp>

#include <cstdint>
#include <optional>
#include <string_view>

namespace lumenrift::json {

// The object held by `bytes`, or nothing when they are not exactly one JSON
// object (optionally surrounded by whitespace) in valid UTF-8.
std::optional<boost::json::object> parse_object(std::string_view bytes);

std::optional<std::string_view> string_member(const boost::json::object& object, std::string_view key);
std::optional<bool> bool_member(const boost::json::object& object, std::string_view key);
// An integer written without fraction or exponent that fits the type.
std::optional<std::int64_t> int_member(const boost::json::object& object, std::string_view key);
std::optional<std::uint64_t> uint_member(const boost::json::object& object, std::string_view key);
const boost::json::object* object_member(const boost::json::object& object, std::string_view key);
const boost::json::array* array_member(const boost::json::object& object, std::string_view key);

}  // namespace lumenrift::json
