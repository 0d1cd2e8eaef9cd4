/*
 * Walks a stream of WebSocket frames and holds the real parsers, writers and masking helpers to a
 * model and to each other. check_header_parser parses at the current offset, compares the outcome
 * with model_header on the same bytes, and goes on only from a complete header whose payload is
 * all there. A refusal is tried again with more bytes behind it; a complete header is cut,
 * rewritten and converted to the other role before its payload is masked. The masked flag alone
 * picks the client's or the server's form.
 */
#include "header_properties.hpp"

#include "frame_model.hpp"
#include "fuzz_check.hpp"

#include "encoding/websocket_frame.hpp"

#include <algorithm>
#include <array>
#include <cstddef>
#include <vector>

namespace lumenrift::fuzz {

namespace {

namespace ws = encoding::websocket;
using Bytes = std::vector<std::uint8_t>;

// Frames looked at per input at most: enough to reach deep into a stream,
// few enough that a stream of empty frames stays quick.
constexpr std::size_t frames_max = 64;
// Payload bytes masked per frame at most.
constexpr std::size_t masked_max = 4096;

ws::HeaderParse parse(std::span<const std::uint8_t> bytes, bool masked) {
    return masked ? ws::parse_client_header(bytes) : ws::parse_server_header(bytes);
}

void check_agrees_with_rules(const ws::HeaderParse& parsed, const ModelHeader& model, bool masked) {
    switch (model.state) {
        case ModelState::complete:
            expect(parsed.status == ws::HeaderStatus::complete, "a header within the rules is taken");
            expect(parsed.error == nullptr, "a header taken has no error");
            expect(parsed.header.fin == model.fin, "fin bit");
            expect(static_cast<std::uint8_t>(parsed.header.opcode) == model.opcode, "opcode");
            expect(parsed.header.length == model.length, "payload length");
            expect(parsed.header.size == model.size, "header size");
            expect(!masked || parsed.header.mask == model.mask, "masking key");
            break;
        case ModelState::bad:
            expect(parsed.status == ws::HeaderStatus::bad, "a header against the rules is refused");
            break;
        case ModelState::incomplete:
            // With bad_so_far set, the bytes already there break a rule, so the parser may refuse
            // early or go on waiting; without it, an early refusal is a fault.
            expect(parsed.status == ws::HeaderStatus::incomplete ||
                       (model.bad_so_far && parsed.status == ws::HeaderStatus::bad),
                   "a header cut short waits for the rest");
            break;
    }
    if (parsed.status == ws::HeaderStatus::bad) expect(parsed.error != nullptr && *parsed.error != '\0', "a refusal says why");
}

// What decided a refusal is in the header's bytes: more bytes behind them
// change nothing.
void check_refusal_is_final(std::span<const std::uint8_t> rest, const ws::HeaderParse& parsed, bool masked) {
    // At most header_max real bytes are kept, then header_max filler bytes follow, so the longer
    // input cannot be short of a whole header.
    Bytes longer(rest.begin(), rest.begin() + static_cast<std::ptrdiff_t>(std::min(rest.size(), ws::header_max)));
    longer.insert(longer.end(), ws::header_max, 0xff);
    const auto again = parse(longer, masked);
    // The errors are compared as pointers: both parses must give the very same string, not just
    // equal text.
    expect(again.status == ws::HeaderStatus::bad && again.error == parsed.error, "a refusal stands with more bytes behind it");
}

void check_complete(std::span<const std::uint8_t> rest, const ws::FrameHeader& header, bool masked) {
    expect(header.size <= ws::header_max && header.size <= rest.size(), "a header fits in its bytes and in header_max");
    expect(header.length >> 63 == 0, "no length of 2^63 or more");
    if (ws::is_control(header.opcode)) expect(header.fin && header.length <= ws::control_payload_max, "control frames are whole and short");
    // Size zero is included. The leeway of bad_so_far does not apply, as a header that turns out
    // complete has broken no rule in its prefixes.
    for (std::size_t size = 0; size < header.size; ++size)
        expect(parse(rest.first(size), masked).status == ws::HeaderStatus::incomplete, "every prefix of a header is incomplete");

    // Written again, it is the same bytes; the writers only write final frames.
    std::array<std::uint8_t, ws::header_max> out{};
    const auto written = masked ? ws::write_client_header(out, header.opcode, header.length, header.mask)
                                : ws::write_server_header(out, header.opcode, header.length);
    Bytes expected(rest.begin(), rest.begin() + static_cast<std::ptrdiff_t>(header.size));
    // The writers set the fin bit, so a fragment's first byte is raised to match: 0x01 becomes
    // 0x81. As the rest must be equal byte for byte, a length spelled in more bytes than the
    // writer uses would fail here.
    expected[0] |= 0x80;
    expect(Bytes(out.begin(), out.begin() + static_cast<std::ptrdiff_t>(written)) == expected,
           "a header written again gives the bytes it was read from");

    // The same frame as the other side would send it.
    Bytes other(rest.begin(), rest.begin() + static_cast<std::ptrdiff_t>(header.size));
    const std::array<std::uint8_t, 4> key{0x3c, 0x11, 0xa0, 0x07};
    if (masked) {
        // The key is the last four bytes of a client's header and the top bit of byte 1 announces
        // it, so both go together: a six-byte header with 0x85 becomes two bytes with 0x05.
        other.resize(header.size - 4);
        other[1] &= 0x7f;
    } else {
        other[1] |= 0x80;
        other.insert(other.end(), key.begin(), key.end());
    }
    const auto crossed = parse(other, !masked);
    expect(crossed.status == ws::HeaderStatus::complete && crossed.header.fin == header.fin &&
               crossed.header.opcode == header.opcode && crossed.header.length == header.length &&
               crossed.header.size == other.size() && (masked || crossed.header.mask == key),
           "a header reads the same in the other role's form");
}

// The turn only spreads the cases. For a five-byte payload and turn 37, the cut is 37 % 6 = 1, the
// key is turned by 37 % 4 = 1 and the copy starts at offset 37 % 8 = 5.
void check_masking(std::span<const std::uint8_t> payload, std::array<std::uint8_t, 4> mask, std::uint64_t turn) {
    const Bytes plain(payload.begin(), payload.end());
    Bytes bytewise = plain;
    for (std::size_t i = 0; i < bytewise.size(); ++i) bytewise[i] ^= mask[i % 4];

    Bytes whole = plain;
    ws::apply_mask(whole, mask);
    expect(whole == bytewise, "apply_mask is the bytewise rule");
    Bytes twice = whole;
    ws::apply_mask(twice, mask);
    expect(twice == plain, "apply_mask twice is no change");

    // In two pieces, the second with the key from its offset on.
    const auto cut = static_cast<std::size_t>(turn % (plain.size() + 1));
    Bytes pieces = plain;
    ws::apply_mask(std::span(pieces.data(), cut), mask);
    ws::apply_mask(std::span(pieces.data() + cut, pieces.size() - cut), ws::mask_from(mask, cut));
    expect(pieces == bytewise, "masking in pieces with mask_from is masking whole");
    const auto turned = ws::mask_from(mask, turn);
    for (std::size_t i = 0; i < 4; ++i) expect(turned[i] == mask[(i + turn) % 4], "mask_from turns the key by the offset");

    // Copied to any alignment, nothing around it touched.
    const auto offset = static_cast<std::size_t>(turn % 8);
    // 0xa5 fills up to seven bytes before the copy and eight after it, so a stray write there
    // shows up in the comparison.
    Bytes copied(offset + plain.size() + 8, 0xa5);
    ws::copy_masked(plain, copied.data() + offset, mask);
    Bytes around(copied.size(), 0xa5);
    std::copy(bytewise.begin(), bytewise.end(), around.begin() + static_cast<std::ptrdiff_t>(offset));
    expect(copied == around, "copy_masked is the bytewise rule and writes nothing else");
}

}  // namespace

void check_header_parser(std::span<const std::uint8_t> stream, bool masked) {
    std::size_t at = 0;
    for (std::size_t frame = 0; frame < frames_max; ++frame) {
        const auto rest = stream.subspan(at);
        const auto parsed = parse(rest, masked);
        check_agrees_with_rules(parsed, model_header(rest, masked), masked);
        if (parsed.status == ws::HeaderStatus::bad) check_refusal_is_final(rest, parsed, masked);
        if (parsed.status != ws::HeaderStatus::complete) return;
        const auto& header = parsed.header;
        check_complete(rest, header, masked);

        const auto payload = rest.subspan(header.size);
        // The minimum is taken in 64 bits, so a huge announced length is cut to the bytes present
        // before it is narrowed to size_t.
        const auto here = payload.first(static_cast<std::size_t>(std::min<std::uint64_t>({header.length, payload.size(), masked_max})));
        // A server's frames have no key: one made from the header serves.
        const std::array<std::uint8_t, 4> key =
            masked ? header.mask
                   : std::array<std::uint8_t, 4>{rest[0], rest[1], static_cast<std::uint8_t>(header.length),
                                                 static_cast<std::uint8_t>(header.length >> 8)};
        // A five-byte payload in the third frame gives 5 * 7 + 2 = 37. A product that wraps does
        // no harm, as the turn is only used modulo other numbers.
        check_masking(here, key, header.length * 7 + frame);

        // A payload cut short is still masked above, but has no frame behind it. This check also
        // keeps the next subspan within the stream; an offset at its very end leaves an empty
        // rest, which is incomplete.
        if (header.length > payload.size()) return;
        at += header.size + static_cast<std::size_t>(header.length);
    }
}

}  // namespace lumenrift::fuzz
