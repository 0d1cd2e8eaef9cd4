#pragma once
// Standard output of the host-app commands. Every line goes out whole under
// one process-wide lock, so lines written from different threads never
// interleave. A launcher that stopped reading costs us the line, nothing more.

#include "share/host_event.hpp"

#include <string_view>

namespace lumenrift::share {

// The status "stopped" is the stream's last line: it closes the stream, and
// whatever a thread still finishing its work emits after it is not written.
void emit_event(const HostEvent& event);

// For the plain-text commands: `text` plus a line feed, under the same lock.
void write_stdout_line(std::string_view text);
// `text` plus a line feed on standard error, written whole.
void write_stderr_line(std::string_view text);

}  // namespace lumenrift::share
