#pragma once
// The two layouts in which JSON leaves this program: compact (no whitespace
// between tokens) for the wire and most state files, and indented by two
// spaces for the state files a person may open. Neither ends with a line feed.

#include <boost/json/fwd.hpp>

#include <string>

namespace lumenrift::json {

std::string to_compact(const boost::json::value& value);
std::string to_indented(const boost::json::value& value);

}  // namespace lumenrift::json
