/*
 * Draws a conn's random bytes and derives its text from them, so both forms agree.
 */
#include "relay/conn_id.hpp"

#include "encoding/hex.hpp"
#include "platform/platform.hpp"

namespace lumenrift::devstack {

ConnId fresh_conn_id() {
    ConnId id;
    platform::random_bytes(id.bytes);
    id.text = encoding::hex_lower(id.bytes);
    return id;
}

}  // namespace lumenrift::devstack
