#pragma once
// Binary frames as the engine reads them: the layout (net/binary_frame.hpp)
// and what the agent says about a frame it ignores.

#include "net/binary_frame.hpp"

#include <chrono>
#include <string>
#include <string_view>

namespace lumenrift::tunnel {

using net::binary_bad_header;
using net::binary_header_size;
using net::binary_id_of;
using net::binary_kind_datagram;
using net::binary_kind_player_data;
using net::binary_kind_voice_datagram;
using net::BinaryFrame;
using net::BinaryId;
using net::BinaryInput;
using net::BinaryRejected;
using net::build_binary_frame;
using net::conn_of;
using net::parse_binary_frame;
using net::write_binary_header;

// After one warning about a bad binary frame, the next ones stay unlogged this long.
inline constexpr std::chrono::seconds binary_log_quiet{30};

// Why a binary frame from the relay was ignored (besides binary_bad_header).
inline constexpr std::string_view binary_not_agreed = "the relay sent a binary frame without agreeing to protocol v2";
inline constexpr std::string_view binary_unknown_connection = "it names a connection that does not exist";

// "Ignored a binary frame from the relay (…); more are not logged for 30s."
std::string binary_warning_line(std::string_view reason);

}  // namespace lumenrift::tunnel
