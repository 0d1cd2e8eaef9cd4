#pragma once
// What a load client sends first on each connection to tunnel_servers, so
// that one local port serves every run and the tunnel needs one local port.
//
//   'E'                      echo everything back until the client closes
//   'S' <8-byte LE count>    take `count` bytes, then answer one 'K'
//   'H'                      read nothing more: a game server that stopped
//                            reading (closed after hold_seconds)

#include <cstddef>

namespace lumenrift::bench {

inline constexpr char echo_mode = 'E';
inline constexpr char sink_mode = 'S';
inline constexpr char sink_done = 'K';
inline constexpr char hold_mode = 'H';
inline constexpr int hold_seconds = 120;
inline constexpr std::size_t sink_header_size = 9;

}  // namespace lumenrift::bench
