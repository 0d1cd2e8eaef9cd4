#include "share/event_stream.hpp"

#include "encoding/console_text.hpp"

#include <cstdio>
#include <mutex>
#include <string>
#include <variant>

namespace lumenrift::share {

namespace {

std::mutex& stdout_mutex() {
    static std::mutex mutex;
    return mutex;
}

bool events_ended = false;  // guarded by stdout_mutex()

// Write errors are ignored on purpose: the line is lost, the command goes on.
void write_locked(std::string_view line) {
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fflush(stdout);
}

void write_line(std::string_view line) {
    const std::lock_guard lock(stdout_mutex());
    write_locked(line);
}

std::string console_line(std::string_view text) {
    auto line = encoding::console_text(text, console_line_max);
    line += '\n';
    return line;
}

template <typename Write>
void for_each_line(std::string_view text, Write write) {
    for (;;) {
        const auto end = text.find('\n');
        write(text.substr(0, end));
        if (end == std::string_view::npos) return;
        text.remove_prefix(end + 1);
    }
}

}  // namespace

void emit_event(const HostEvent& event) {
    const auto* status = std::get_if<event::Status>(&event);
    const auto line = event_line(event);
    const std::lock_guard lock(stdout_mutex());
    if (events_ended) return;
    events_ended = status != nullptr && status->state == "stopped";
    write_locked(line);
}

void write_stdout_line(std::string_view text) { write_line(console_line(text)); }

void write_stderr_line(std::string_view text) {
    const auto line = console_line(text);
    // One write per line, so that lines from different threads never
    // interleave.
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fflush(stderr);
}

void write_stdout_lines(std::string_view text) {
    for_each_line(text, [](std::string_view line) { write_stdout_line(line); });
}

void write_stderr_lines(std::string_view text) {
    for_each_line(text, [](std::string_view line) { write_stderr_line(line); });
}

}  // namespace lumenrift::share
