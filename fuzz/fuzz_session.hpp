#pragma once
// One relay session as the tunnel holds it (handle, tables, the queue to the
// relay), without a relay, for the relay frame targets. The player and datagram tasks
// the handlers start live on an io_context of this session's own, which runs
// only when `shape` asks for it; everything ends with the session, so nothing
// is left over for the next input.

#include "tunnel/session_state.hpp"
#include "tunnel/tunnel_handle.hpp"

#include <boost/asio/io_context.hpp>

#include <cstdint>
#include <memory>
#include <string_view>

namespace lumenrift::fuzz {

// What the first byte of an input chooses.
struct SessionShape {
    bool udp = false;
    bool bedrock = false;
    bool voice = false;
    bool voice_auto = false;
    bool tcp = false;
    bool ipv6 = false;       // the local servers on ::1 instead of 127.0.0.1
    bool run_tasks = false;  // let the tasks run between frames
    bool quiet_zero = false;  // every bad binary frame is logged

    static SessionShape from_byte(std::uint8_t byte);
};

class FuzzSession {
public:
    explicit FuzzSession(SessionShape shape);
    FuzzSession(const FuzzSession&) = delete;
    FuzzSession& operator=(const FuzzSession&) = delete;
    // Ends every task as the session task does when a session ends.
    ~FuzzSession();

    // One frame through the real handlers, then what the tasks sent back.
    // False once the handler ended the session.
    bool text(std::string_view frame);
    void binary(std::string frame);

private:
    void settle();

    SessionShape shape_;
    // Declared first so that it goes last: the tasks' sockets belong to it.
    boost::asio::io_context context_;
    tunnel::CreatedTunnel created_;
    std::unique_ptr<tunnel::SessionState> session_;
    bool ended_ = false;
};

}  // namespace lumenrift::fuzz
