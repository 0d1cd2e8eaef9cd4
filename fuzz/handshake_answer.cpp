// The relay's answer to the agent's upgrade, through response_head_size and
// check_handshake_answer, as RelaySocket::open uses them: the head is found
// in the bytes read so far, then judged against the accept of a fixed key.
// Properties: the head is never longer than the bytes and ends at their
// first empty line; an accepted head says 101 in HTTP/1.1, upgrades to
// websocket, carries the right accept and agrees to nothing else, and is
// refused against any other accept; a refusal is one printable line.
// The whole input is judged as a head too, since the check must not depend
// on its caller for its safety.

#include "fuzz_check.hpp"

#include "encoding/websocket_handshake.hpp"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace {

using namespace lumenrift;
using namespace lumenrift::fuzz;
namespace ws = encoding::websocket;

// The key of RFC 6455's own example, and its answer (section 1.3).
constexpr std::string_view key = "dGhlIHNhbXBsZSBub25jZQ==";
constexpr std::string_view key_accept = "s3pPLMBiTxaQ9kYGzzhZRbK+xOo=";
constexpr std::string_view other_accept = "AAAAAAAAAAAAAAAAAAAAAAAAAAA=";

bool same_letters(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
        if (lower(a[i]) != lower(b[i])) return false;
    }
    return true;
}

std::string_view trimmed(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
    return text;
}

bool lists_upgrade(std::string_view value) {
    for (;;) {
        const auto comma = value.find(',');
        if (same_letters(trimmed(value.substr(0, comma)), "upgrade")) return true;
        if (comma == std::string_view::npos) return false;
        value.remove_prefix(comma + 1);
    }
}

// What an accepted head must say, read again line by line.
void check_accepted(std::string_view head, std::string_view accept) {
    const auto status_end = head.find("\r\n");
    const auto status = head.substr(0, status_end);
    expect(status.starts_with("HTTP/1.1 101") && (status.size() == 12 || status[12] == ' '),
           "an accepted answer is HTTP/1.1 101");
    bool upgrade = false;
    bool connection = false;
    bool accepted = false;
    auto rest = status_end == std::string_view::npos ? std::string_view() : head.substr(status_end + 2);
    while (!rest.empty()) {
        const auto end = rest.find("\r\n");
        const auto line = rest.substr(0, end);
        rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 2);
        if (line.empty()) break;
        const auto colon = line.find(':');
        expect(colon != std::string_view::npos && colon > 0 && line[0] != ' ' && line[0] != '\t',
               "an accepted answer has only well-formed header lines");
        const auto name = line.substr(0, colon);
        const auto value = trimmed(line.substr(colon + 1));
        if (same_letters(name, "Sec-WebSocket-Accept")) {
            expect(value == accept, "an accepted answer carries no other accept");
            accepted = true;
        }
        if (same_letters(name, "Upgrade")) upgrade = same_letters(value, "websocket");
        if (same_letters(name, "Connection")) connection = lists_upgrade(value);
        expect(!same_letters(name, "Sec-WebSocket-Extensions") && !same_letters(name, "Sec-WebSocket-Protocol"),
               "an accepted answer agrees to no extension or subprotocol");
    }
    expect(accepted, "an accepted answer carries the accept");
    expect(upgrade && connection, "an accepted answer upgrades to websocket");
}

void judge(std::string_view head) {
    const auto verdict = ws::check_handshake_answer(head, key_accept);
    if (!verdict) {
        check_accepted(head, key_accept);
        expect(ws::check_handshake_answer(head, other_accept).has_value(), "an answer is accepted for one key only");
        return;
    }
    expect(!verdict->empty(), "a refusal says why");
    const bool printable = std::all_of(verdict->begin(), verdict->end(), [](char c) { return c >= 0x20 && c < 0x7F; });
    expect(printable, "a refusal is one printable line: " + *verdict);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const bool right_key = ws::accept_for_key(key) == key_accept;
    expect(right_key, "accept_for_key gives the example's accept");

    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    const auto head = ws::response_head_size(bytes);
    expect(head <= bytes.size(), "the head is within the bytes");
    const auto first_empty_line = bytes.find("\r\n\r\n");
    expect(head == (first_empty_line == std::string_view::npos ? 0 : first_empty_line + 4),
           "the head ends at the first empty line");
    if (head > 0) {
        expect(ws::response_head_size(bytes.substr(0, head)) == head, "the head alone is the same head");
        judge(bytes.substr(0, head));
    }
    judge(bytes);
    return 0;
}
