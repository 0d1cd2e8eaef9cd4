/*
 * Turns a JSON value into text, either directly through the Boost.JSON serializer or by a
 * recursive walk that adds line breaks and indentation. The walk appends to one string shared by
 * all levels and leaves scalars and keys to the serializer, so both layouts spell them alike.
 */
#include "json/layout.hpp"

#include <boost/json/serialize.hpp>

namespace lumenrift::json {

std::string to_compact(const boost::json::value& value) { return boost::json::serialize(value); }

namespace {

void indent(std::string& out, int level) { out.append(static_cast<std::size_t>(level) * 2, ' '); }

// The opening bracket goes wherever `out` ends; `level` places the closing one, and members sit
// one deeper. For {"a":[1]} at level 0, "a" follows two spaces, 1 follows four and ] follows two.
void write_indented(std::string& out, const boost::json::value& value, int level) {
    if (const auto* object = value.if_object()) {
        if (object->empty()) {
            out += "{}";
            return;
        }
        out += "{\n";
        bool first = true;
        for (const auto& member : *object) {
            if (!first) out += ",\n";
            first = false;
            indent(out, level + 1);
            // Serialized as a string value, the key gets its quotes and escapes.
            out += boost::json::serialize(boost::json::string_view(member.key()));
            out += ": ";
            write_indented(out, member.value(), level + 1);
        }
        out += '\n';
        indent(out, level);
        out += '}';
    } else if (const auto* array = value.if_array()) {
        if (array->empty()) {
            out += "[]";
            return;
        }
        out += "[\n";
        bool first = true;
        for (const auto& element : *array) {
            if (!first) out += ",\n";
            first = false;
            indent(out, level + 1);
            write_indented(out, element, level + 1);
        }
        out += '\n';
        indent(out, level);
        out += ']';
    } else {
        out += boost::json::serialize(value);
    }
}

}  // namespace

std::string to_indented(const boost::json::value& value) {
    std::string out;
    write_indented(out, value, 0);
    return out;
}

}  // namespace lumenrift::json
