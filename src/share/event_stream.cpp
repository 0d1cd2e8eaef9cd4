#include "share/event_stream.hpp"

#include <cstdio>
#include <mutex>
#include <string>

namespace lumenrift::share {

namespace {

std::mutex& stdout_mutex() {
    static std::mutex mutex;
    return mutex;
}

// Write errors are ignored on purpose: the line is lost, the command goes on.
void write_line(std::string_view line) {
    const std::lock_guard lock(stdout_mutex());
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fflush(stdout);
}

}  // namespace

void emit_event(const HostEvent& event) { write_line(event_line(event)); }

void write_stdout_line(std::string_view text) {
    std::string line(text);
    line += '\n';
    write_line(line);
}

void write_stderr_line(std::string_view text) {
    std::string line(text);
    line += '\n';
    // One write per line, so lines from the sync thread and the report
    // threads never interleave.
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fflush(stderr);
}

}  // namespace lumenrift::share
