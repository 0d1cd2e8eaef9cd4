#pragma once
// The devstack's event log: one line per notable event on standard error.

#include <string_view>

namespace lumenrift::devstack {

// Writes "devstack: <line>" and a line feed as one piece, so that lines from
// different threads never interleave.
void log_line(std::string_view line);

}  // namespace lumenrift::devstack
