#pragma once
// Standard output of the host-app commands. Every line goes out whole under
// one process-wide lock, so lines written from different threads never
// interleave. A launcher that stopped reading costs us the line, nothing more.

#include "share/host_event.hpp"

#include <cstddef>
#include <string_view>

namespace lumenrift::share {

// The status "stopped" is the stream's last line: it closes the stream, and
// whatever a thread still finishing its work emits after it is not written.
void emit_event(const HostEvent& event);

// For the plain-text commands: `text` as one line, under the same lock. What
// it holds from outside is shown as text: control characters are dropped and
// the line is cut after `console_line_max` characters, so that one event is
// always one line and nothing in it acts on the terminal.
void write_stdout_line(std::string_view text);
// The same on standard error, each line written whole.
void write_stderr_line(std::string_view text);
// The program's own text of several lines (the usage), each line as above.
void write_stdout_lines(std::string_view text);
void write_stderr_lines(std::string_view text);

inline constexpr std::size_t console_line_max = 500;

}  // namespace lumenrift::share
