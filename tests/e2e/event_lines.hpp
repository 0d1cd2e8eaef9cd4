#pragma once
// Reading a host-app command's standard output as the launcher does: one
// JSON event per line.

#include "json/read.hpp"

#include <boost/json/object.hpp>

#include <string>
#include <string_view>
#include <vector>

namespace lumenrift::testing {

// The first line of every host-app command.
inline constexpr std::string_view hello_event = R"({"event":"hello","protocol":1,"version":"2.0.0"})";
inline const std::string hello_line = std::string(hello_event) + "\n";

inline std::vector<std::string> lines_of(const std::string& out) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    for (std::size_t end; (end = out.find('\n', start)) != std::string::npos; start = end + 1)
        lines.push_back(out.substr(start, end - start));
    return lines;
}

// The lines of one kind, parsed, in order.
inline std::vector<boost::json::object> events_of(const std::string& out, std::string_view kind) {
    std::vector<boost::json::object> found;
    for (const auto& line : lines_of(out)) {
        auto event = json::parse_object(line);
        if (event && json::string_member(*event, "event") == kind) found.push_back(std::move(*event));
    }
    return found;
}

}  // namespace lumenrift::testing
