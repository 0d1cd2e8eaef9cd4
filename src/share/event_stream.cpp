#include "share/event_stream.hpp"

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

}  // namespace

void emit_event(const HostEvent& event) {
    const auto* status = std::get_if<event::Status>(&event);
    const auto line = event_line(event);
    const std::lock_guard lock(stdout_mutex());
    if (events_ended) return;
    events_ended = status != nullptr && status->state == "stopped";
    write_locked(line);
}

void write_stdout_line(std::string_view text) {
    std::string line(text);
    line += '\n';
    write_line(line);
}

void write_stderr_line(std::string_view text) {
    std::string line(text);
    line += '\n';
    // One write per line, so that lines from different threads never
    // interleave.
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fflush(stderr);
}

}  // namespace lumenrift::share
