/*
 * Gathers state changes and log lines for each tunnel and turns them into the JSON body of a
 * report. set_state and add_line mark the table dirty, report_due takes that mark into account,
 * and take_report clears it. Lines leave with the report they go into, while state and address
 * stay and are sent again each time.
 */
#include "runner/status_table.hpp"

#include <boost/json/array.hpp>
#include <boost/json/object.hpp>

namespace lumenrift::runner {

void StatusTable::set_state(std::uint64_t id, std::string state, std::optional<std::string> address) {
    auto& entry = entries_[id];
    // Setting the same values again is no change and brings no early report.
    if (entry.state == state && entry.address == address) return;
    entry.state = std::move(state);
    entry.address = std::move(address);
    dirty_ = true;
}

void StatusTable::add_line(std::uint64_t id, std::string text) {
    auto& lines = entries_[id].lines;
    // With 50 lines kept, the 51st pushes out the oldest.
    lines.push_back(std::move(text));
    while (lines.size() > log_lines_kept) lines.pop_front();
    dirty_ = true;
}

const StatusEntry* StatusTable::find(std::uint64_t id) const {
    const auto found = entries_.find(id);
    return found == entries_.end() ? nullptr : &found->second;
}

boost::json::value StatusTable::take_report() {
    boost::json::array tunnels;
    for (auto& [id, entry] : entries_) {
        boost::json::array lines;
        for (auto& line : entry.lines) lines.emplace_back(std::move(line));
        entry.lines.clear();
        boost::json::object tunnel;
        tunnel["id"] = id;
        // An entry made by add_line alone has no state yet.
        tunnel["state"] = entry.state.value_or("waiting");
        tunnel["address"] = entry.address ? boost::json::value(*entry.address) : boost::json::value(nullptr);
        tunnel["lines"] = std::move(lines);
        tunnels.emplace_back(std::move(tunnel));
    }
    dirty_ = false;
    boost::json::object body;
    body["version"] = "2.0.0";
    body["tunnels"] = std::move(tunnels);
    return body;
}

bool report_due(bool dirty, std::chrono::steady_clock::time_point last_report, std::chrono::steady_clock::time_point now,
                std::chrono::milliseconds heartbeat) {
    // With a clean table and a 20 s heartbeat, a report sent at 100 s makes the next one due at
    // 120 s.
    if (dirty) return true;
    // A clock that reads earlier than the last report counts as no time passed.
    return now >= last_report && now - last_report >= heartbeat;
}

}  // namespace lumenrift::runner
