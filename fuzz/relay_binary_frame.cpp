// Binary frames from the relay through the session's real handler, into a
// session that already holds two players and two datagram peers (one of each
// kind), opened by the real text handler, so that frames reach the data
// paths and not only the header checks. Byte 0 shapes the session; the rest
// is a sequence of frames (FuzzedDataProvider's backslash-ended strings). A
// frame that starts with '{' goes to the text handler instead, so that
// connections can also close or open between binary frames.

#include "fuzz_session.hpp"

#include <fuzzer/FuzzedDataProvider.h>

#include <cstddef>
#include <cstdint>
#include <string>

namespace {

// 32 lowercase hexadecimal characters: each has a binary id.
constexpr const char* opening[] = {
    R"({"type":"connect","conn":"0123456789abcdef0123456789abcdef","ip":"203.0.113.5"})",
    R"({"type":"connect","conn":"fedcba9876543210fedcba9876543210"})",
    R"({"type":"udp","conn":"00112233445566778899aabbccddeeff","data":"AQID"})",
    R"({"type":"voice_udp","conn":"ffeeddccbbaa99887766554433221100","data":"BAUG"})",
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    auto shape = lumenrift::fuzz::SessionShape::from_byte(data[0]);
    // Every kind of binary frame has somewhere to go; bit 0 instead says
    // whether the relay agreed to binary frames at all.
    const bool agreed = !shape.udp;
    shape.udp = shape.voice = shape.tcp = true;
    lumenrift::fuzz::FuzzSession session(shape);
    session.text(agreed ? R"({"type":"port","port":4000,"bedrock_port":4001,"voice_port":4002,"bin":1})"
                        : R"({"type":"port","port":4000,"bedrock_port":4001,"voice_port":4002})");
    for (const char* frame : opening) session.text(frame);

    FuzzedDataProvider provider(data + 1, size - 1);
    while (provider.remaining_bytes() > 0) {
        auto frame = provider.ConsumeRandomLengthString();
        if (frame.starts_with('{')) {
            if (!session.text(frame)) break;
        } else {
            session.binary(std::move(frame));
        }
    }
    return 0;
}
