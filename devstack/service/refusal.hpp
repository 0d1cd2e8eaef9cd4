#pragma once
// Why the service turned a request down: the HTTP status and the one-line
// text that goes back as {"error": text}.

#include <optional>
#include <string>
#include <utility>
#include <variant>

namespace lumenrift::devstack {

struct Refusal {
    unsigned status = 400;
    std::string error;
};

inline Refusal bad_request(std::string error) { return {400, std::move(error)}; }
inline Refusal not_found(std::string error) { return {404, std::move(error)}; }

// A value, or the reason there is none.
template <class T>
using Checked = std::variant<T, Refusal>;

// Success, or the reason for failing.
using Refused = std::optional<Refusal>;

}  // namespace lumenrift::devstack
