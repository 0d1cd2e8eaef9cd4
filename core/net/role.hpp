#pragma once
// Which end of a WebSocket this side is: a client masks what it writes and
// reads unmasked frames; a server the other way round.

namespace lumenrift::net {

enum class Role { client, server };

}  // namespace lumenrift::net
