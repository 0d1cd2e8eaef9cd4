#pragma once
// Each website tunnel's state, public address and the log lines not yet
// reported, and the report made from them. Kept by the runner task alone.

#include <boost/json/value.hpp>

#include <chrono>
#include <cstdint>
#include <deque>
#include <map>
#include <optional>
#include <string>

namespace lumenrift::runner {

inline constexpr std::size_t log_lines_kept = 50;

struct StatusEntry {
    std::optional<std::string> state;    // "connecting", "online", "error", "blocked", "off"
    std::optional<std::string> address;  // "host:port", with "online" only
    std::deque<std::string> lines;       // oldest first
};

class StatusTable {
public:
    void set_state(std::uint64_t id, std::string state, std::optional<std::string> address);
    void add_line(std::uint64_t id, std::string text);
    void remove(std::uint64_t id) { entries_.erase(id); }
    const StatusEntry* find(std::uint64_t id) const;
    const std::map<std::uint64_t, StatusEntry>& entries() const { return entries_; }

    bool dirty() const { return dirty_; }
    // The report body, every entry's lines taken out; the table is then clean.
    boost::json::value take_report();

private:
    std::map<std::uint64_t, StatusEntry> entries_;
    bool dirty_ = false;
};

// Whether a report is due at `now`: something changed, or the heartbeat passed.
bool report_due(bool dirty, std::chrono::steady_clock::time_point last_report, std::chrono::steady_clock::time_point now,
                std::chrono::milliseconds heartbeat);

}  // namespace lumenrift::runner
