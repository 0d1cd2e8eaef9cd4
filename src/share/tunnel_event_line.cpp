/*
 * Turns one tunnel event into at most one launcher event by visiting the variant: texts, ranks,
 * voice ports and names are carried over, and the other kinds give nullopt, so a caller must
 * expect to get no line.
 */
#include "share/tunnel_event_line.hpp"

#include <string>
#include <type_traits>

namespace lumenrift::share {

std::optional<HostEvent> tunnel_event_line(const tunnel::TunnelEvent& tunnel_event, std::string_view play_host) {
    return std::visit(
        [&](const auto& e) -> std::optional<HostEvent> {
            using E = std::decay_t<decltype(e)>;
            namespace te = tunnel::event;
            if constexpr (std::is_same_v<E, te::Log>) {
                return event::Log{e.text};
            } else if constexpr (std::is_same_v<E, te::RelayError> || std::is_same_v<E, te::NameError> ||
                                 std::is_same_v<E, te::VoiceError> || std::is_same_v<E, te::BedrockError>) {
                return event::Error{e.text};
            } else if constexpr (std::is_same_v<E, te::Rank>) {
                return event::Rank{e.rank};
            } else if constexpr (std::is_same_v<E, te::VoicePort>) {
                // An event without a port still gives a line, an empty Voice, instead of nullopt.
                // With host "h" and port 24454 the line carries that pair.
                if (!e.port) return event::Voice{};
                return event::Voice{HostPort{std::string(play_host), *e.port}};
            } else if constexpr (std::is_same_v<E, te::Name>) {
                return event::Name{e.name, e.address};
            } else if constexpr (std::is_same_v<E, te::Notice>) {
                // An empty notice gives no line, unlike an empty Log text, which is passed on as
                // it is.
                if (e.text.empty()) return std::nullopt;
                return event::Log{e.text};
            } else {
                // State (the command reports its own), Online, PlayerCount,
                // Latency, ListingError, Wake, Stopped.
                return std::nullopt;
            }
        },
        tunnel_event);
}

}  // namespace lumenrift::share
