/*
 * Parses bytes into a JSON object and reads typed members from it. Each getter looks up the key
 * and checks the stored kind before taking the value. Strings, objects and arrays come back as
 * views or pointers into the caller's object, which must outlive them and stay unchanged
 * meanwhile.
 */
#include "json/read.hpp"

#include <boost/json/parse.hpp>
#include <boost/json/parse_options.hpp>

namespace lumenrift::json {

std::optional<boost::json::object> parse_object(std::string_view bytes) {
    boost::system::error_code ec;
    boost::json::parse_options options;  // strict JSON: no comments, no trailing commas
    boost::json::value value = boost::json::parse(bytes, ec, {}, options);
    // Parse errors arrive in ec rather than as exceptions. A top-level array or number parses
    // without error, so the kind is checked too.
    if (ec || !value.is_object()) return std::nullopt;
    return std::move(value.as_object());
}

std::optional<std::string_view> string_member(const boost::json::object& object, std::string_view key) {
    const auto* value = object.if_contains(key);
    if (value == nullptr || !value->is_string()) return std::nullopt;
    return std::string_view(value->get_string());
}

std::optional<bool> bool_member(const boost::json::object& object, std::string_view key) {
    const auto* value = object.if_contains(key);
    if (value == nullptr || !value->is_bool()) return std::nullopt;
    return value->get_bool();
}

// The parser stores an integer as int64 when it fits and as uint64 only above that, so both kinds
// are examined. 9223372036854775808 is one too large and counts as absent here, while uint_member
// accepts it. 1.0 is stored as a double and is absent for both.
std::optional<std::int64_t> int_member(const boost::json::object& object, std::string_view key) {
    const auto* value = object.if_contains(key);
    if (value == nullptr) return std::nullopt;
    if (value->is_int64()) return value->get_int64();
    if (value->is_uint64() && value->get_uint64() <= static_cast<std::uint64_t>(INT64_MAX))
        return static_cast<std::int64_t>(value->get_uint64());
    return std::nullopt;
}

std::optional<std::uint64_t> uint_member(const boost::json::object& object, std::string_view key) {
    const auto* value = object.if_contains(key);
    if (value == nullptr) return std::nullopt;
    if (value->is_uint64()) return value->get_uint64();
    // The sign check keeps -1 from turning into a huge unsigned number.
    if (value->is_int64() && value->get_int64() >= 0) return static_cast<std::uint64_t>(value->get_int64());
    return std::nullopt;
}

const boost::json::object* object_member(const boost::json::object& object, std::string_view key) {
    const auto* value = object.if_contains(key);
    return value == nullptr ? nullptr : value->if_object();
}

const boost::json::array* array_member(const boost::json::object& object, std::string_view key) {
    const auto* value = object.if_contains(key);
    return value == nullptr ? nullptr : value->if_array();
}

}  // namespace lumenrift::json
