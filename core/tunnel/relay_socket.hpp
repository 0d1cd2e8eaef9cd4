#pragma once
// The relay connection (net/relay_socket.hpp) under the names the engine
// uses for it.

#include "net/relay_socket.hpp"
#include "tunnel/message_buffer.hpp"

namespace lumenrift::tunnel {

using net::FrameKind;
using net::make_relay_socket;
using net::OutgoingFrame;
using net::ReadKind;
using net::ReadOutcome;
using net::RelaySocket;
using net::write_batch_max;

}  // namespace lumenrift::tunnel
