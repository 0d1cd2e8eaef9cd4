// Text frames from the relay through the session's real handler. The first
// byte shapes the session (which local ports the tunnel has, whether its
// tasks run); the rest is a sequence of frames, one per line, so that a
// "port" can be followed by connects, data, datagrams and closes.

#include "fuzz_session.hpp"

#include <cstddef>
#include <cstdint>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    lumenrift::fuzz::FuzzSession session(lumenrift::fuzz::SessionShape::from_byte(data[0]));
    std::string_view rest(reinterpret_cast<const char*>(data) + 1, size - 1);
    while (!rest.empty()) {
        const auto end = rest.find('\n');
        const auto frame = rest.substr(0, end);
        rest = end == std::string_view::npos ? std::string_view{} : rest.substr(end + 1);
        if (!session.text(frame)) break;
    }
    return 0;
}
