// Binary frames from the relay: which are ignored, and how often that is said.

#include "engine_fixture.hpp"

#include "tunnel/relay_binary_handler.hpp"
#include "tunnel/session_state.hpp"

#include <boost/asio/io_context.hpp>

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

namespace lumenrift::engine_test {
namespace {

using namespace std::chrono_literals;
using Lines = std::vector<std::string>;
using Bytes = std::vector<std::uint8_t>;

// The three expected lines say 30s whatever quiet time a test sets, 1h and 0ms below, so the
// number is fixed text and does not follow binary_log_quiet.
const std::string not_agreed =
    "Log Ignored a binary frame from the relay (the relay sent a binary frame without agreeing to protocol v2); "
    "more are not logged for 30s.";
const std::string bad_header =
    "Log Ignored a binary frame from the relay (too short, or an unknown kind); more are not logged for 30s.";
const std::string unknown_connection =
    "Log Ignored a binary frame from the relay (it names a connection that does not exist); more are not logged "
    "for 30s.";

// Builds a frame whose header is just long enough: one kind byte and 16 bytes of 0xab, which name
// no open connection. frame(1, 4) is thus 21 bytes long.
Bytes frame(std::uint8_t kind, std::size_t payload) {
    Bytes bytes(17 + payload, 0xab);
    bytes[0] = kind;
    return bytes;
}

struct Handler {
    explicit Handler(bool agreed, std::chrono::milliseconds quiet) {
        created.handle->binary_frames = agreed;
        timings.binary_log_quiet = quiet;
        session = std::make_shared<tunnel::SessionState>(created.handle, std::make_shared<const tunnel::TunnelSettings>(),
                                                         timings, context.get_executor(),
                                                         std::make_shared<tunnel::BufferPool>());
    }
    // Passes all frames to the handler before it drains the event queue. The handler queues its
    // log lines before it returns, so no thread has to run the context.
    Lines feed(const std::vector<Bytes>& frames) {
        for (const auto& bytes : frames) {
            tunnel::MessageBuffer message(bytes.size());
            std::copy(bytes.begin(), bytes.end(), message.data());
            message.set_size(bytes.size());
            tunnel::handle_binary_frame(*session, message);
        }
        Lines lines;
        while (auto event = created.events.try_pop()) lines.push_back(describe(*event));
        return lines;
    }
    boost::asio::io_context context;  // never run: nothing here starts a task
    tunnel::CreatedTunnel created = tunnel::create_tunnel();
    tunnel::TunnelTimings timings;
    std::shared_ptr<tunnel::SessionState> session;
};

TEST(BinaryReceive, BadFramesAreIgnoredWithOneWarning) {
    struct Case {
        const char* name;
        bool agreed;
        std::vector<Bytes> frames;
        Lines lines;
    };
    // Bytes(16, 1) has the known kind 1, so only its length is wrong. A bare 17-byte header with
    // kind 1, 2 or 3 logs nothing, although its connection does not exist. The burst mixes two
    // reasons and still gives one line, so the quiet time is shared by all reasons and the first
    // one is named.
    const Case cases[] = {
        {"not agreed", false, {frame(1, 4)}, {not_agreed}},
        {"16 bytes", true, {Bytes(16, 1)}, {bad_header}},
        {"kind 0", true, {frame(0, 4)}, {bad_header}},
        {"kind 4", true, {frame(4, 4)}, {bad_header}},
        {"unknown connection", true, {frame(1, 4)}, {unknown_connection}},
        {"empty payload", true, {frame(1, 0), frame(2, 0), frame(3, 0)}, {}},
        {"one line for a burst", true, {Bytes(3, 1), frame(9, 1), frame(1, 1)}, {bad_header}},
    };
    for (const auto& c : cases) {
        // A new session for each case keeps one case's quiet time from hiding the next case's
        // line.
        Handler handler(c.agreed, 1h);
        EXPECT_EQ(handler.feed(c.frames), c.lines) << c.name;
    }
}

TEST(BinaryReceive, TheWarningComesBackAfterItsQuietTime) {
    // With no quiet time both frames are logged, each with its own reason.
    Handler handler(true, 0ms);
    EXPECT_EQ(handler.feed({Bytes(3, 1), frame(1, 1)}), (Lines{bad_header, unknown_connection}));
}

}  // namespace
}  // namespace lumenrift::engine_test
