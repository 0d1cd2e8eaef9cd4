#pragma once
// The one place the agent's version lives: the hello event and `version`
// both read it from here.

#include <string_view>

namespace lumenrift {

inline constexpr std::string_view agent_version = "2.0.0";

}  // namespace lumenrift
