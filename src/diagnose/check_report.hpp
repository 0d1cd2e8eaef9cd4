#pragma once
// How findings are written: one line each, for a person at a console or as
// one JSON object per line for scripts, and the line that sums them up.

#include "diagnose/check.hpp"

#include <span>
#include <string>

namespace lumenrift::diagnose {

// "ok       Web service: …", "problem  …" or "skipped  …".
std::string console_line(const Check& check);
// {"check":…,"ok":true|false|null,"detail":…}; null for a check that was skipped.
std::string json_line(const Check& check);
// "summary": ok when no check found a problem, naming the ones that did.
Check summary(std::span<const Check> checks);

}  // namespace lumenrift::diagnose
