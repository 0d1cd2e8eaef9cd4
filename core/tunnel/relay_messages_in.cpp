/*
 * Turns one text frame from the relay into a typed message. parse_relay_text parses the JSON,
 * checks the members common to all types, then finds the type in a table and runs its check, which
 * tests the remaining members and builds the message. The checks work on views into the parsed
 * document, so an accepted message travels together with that document. A frame that fails becomes
 * a message saying how it failed, without a document.
 */
#include "tunnel/relay_messages_in.hpp"

#include "tunnel/relay_fields.hpp"

#include <boost/json/parse.hpp>

#include <array>
#include <limits>
#include <utility>

namespace lumenrift::tunnel {

namespace {

using boost::json::object;
// The typed message, or nothing when the frame breaks a rule of its type.
using Checked = std::optional<RelayMessage>;

// Plain ASCII ranges, independent of the locale; upper case, dots and underscores fail.
bool is_name_char(char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-'; }

Checked check_port(const object& o) {
    const auto port = fields::port(o, "port");
    const auto voice_port = fields::port(o, "voice_port");
    const auto bedrock_port = fields::port(o, "bedrock_port");
    // `port` is required, so its value is tested. The other two may be absent, so for them `ok` is
    // enough.
    if (!port.value || !voice_port.ok || !bedrock_port.ok) return std::nullopt;
    // Equal as values: 5 and 5.0 name the same port.
    if (bedrock_port.value && (bedrock_port.value->value == port.value->value ||
                               (voice_port.value && bedrock_port.value->value == voice_port.value->value)))
        return std::nullopt;
    // Any whole number is accepted, but the flag is set by an integer 1 alone: 1.0 and 2 pass and
    // leave it false, while 1.5 or "1" rejects the message.
    bool bin_is_plain_one = false;
    if (const auto* bin = o.if_contains("bin")) {
        if (!fields::is_whole_number(*bin)) return std::nullopt;
        bin_is_plain_one = bin->is_int64() && bin->get_int64() == 1;
    }
    return inbound::Port{*port.value, bedrock_port.value, voice_port.value, bin_is_plain_one, fields::rank(o).value};
}

// The rank's `ok` is not tested because parse_relay_text has already turned away a bad one.
Checked check_pong(const object& o) { return inbound::Pong{fields::rank(o).value}; }

Checked check_name(const object& o) {
    const auto name = fields::text(o, "name", 32);
    const auto address = fields::text(o, "address", 253);
    if (!name.ok || !address.ok) return std::nullopt;
    // An empty name passes, as the loop then has nothing to test; one bad character rejects the
    // whole message.
    if (name.value)
        for (const char c : *name.value)
            if (!is_name_char(c)) return std::nullopt;
    return inbound::Name{name.value, address.value};
}

Checked check_wake(const object&) { return inbound::Wake{}; }

Checked check_notice(const object& o) {
    const auto message = fields::text(o, "message", 300);
    if (!message.ok) return std::nullopt;
    std::uint64_t seconds = 0;
    if (const auto* value = o.if_contains("seconds")) {
        const auto whole = fields::whole_number_in(*value, 0, 172800);
        if (!whole) return std::nullopt;
        // 60 gives 60 seconds. 60.0 is in range and so keeps the message valid, but it leaves the
        // count at 0. A value of -1 or 172801 has already been rejected above.
        if (fields::is_plain_non_negative(*value)) seconds = static_cast<std::uint64_t>(*whole);
    }
    return inbound::Notice{message.value, seconds};
}

// One body for the types that carry nothing but an optional message; `Report` decides which of
// them comes out.
template <class Report>
Checked check_report(const object& o) {
    const auto message = fields::text(o, "message", 500);
    if (!message.ok) return std::nullopt;
    return Report{message.value};
}

Checked check_connect(const object& o) {
    const auto conn = fields::conn(o);
    const auto bedrock = fields::boolean(o, "bedrock");
    const auto ip = fields::text(o, "ip", 64);
    if (!conn || !bedrock.ok || !ip.ok) return std::nullopt;
    // An absent "bedrock" means false. The ip is checked for length alone; whether it reads as an
    // address is found out later, in proxy_header.
    return inbound::Connect{*conn, bedrock.value.value_or(false), ip.value};
}

Checked check_data(const object& o) {
    const auto conn = fields::conn(o);
    const auto data = fields::text(o, "data", std::numeric_limits<std::size_t>::max());
    // The data must be present but may be empty, and its length is not limited here.
    if (!conn || !data.value) return std::nullopt;
    return inbound::Data{*conn, *data.value};
}

template <bool voice>
Checked check_datagram(const object& o) {
    const auto conn = fields::conn(o);
    const auto data = fields::text(o, "data", 2735);
    const auto ip = fields::text(o, "ip", 64);
    // An ip that is too long or not text rejects the datagram, although the ip is not passed on.
    if (!conn || !data.value || !ip.ok) return std::nullopt;
    return inbound::Datagram{*conn, *data.value, voice};
}

Checked check_close(const object& o) {
    const auto conn = fields::conn(o);
    if (!conn) return std::nullopt;
    return inbound::Close{*conn};
}

template <bool voice>
Checked check_datagram_close(const object& o) {
    const auto conn = fields::conn(o);
    if (!conn) return std::nullopt;
    return inbound::DatagramClose{*conn, voice};
}

// The check is a plain function pointer, so the template checks are listed as one instance per
// type.
struct Rule {
    std::string_view type;
    Checked (*check)(const object&);
};

// Types are distinct, so the order affects just how many comparisons a lookup takes. A type
// without an entry here comes out as Unknown.
constexpr std::array rules{
    Rule{"data", check_data},
    Rule{"udp", check_datagram<false>},
    Rule{"voice_udp", check_datagram<true>},
    Rule{"connect", check_connect},
    Rule{"close", check_close},
    Rule{"udp_close", check_datagram_close<false>},
    Rule{"voice_udp_close", check_datagram_close<true>},
    Rule{"pong", check_pong},
    Rule{"port", check_port},
    Rule{"name", check_name},
    Rule{"wake", check_wake},
    Rule{"notice", check_notice},
    Rule{"error", check_report<inbound::Error>},
    Rule{"udp_error", check_report<inbound::UdpError>},
    Rule{"voice_error", check_report<inbound::VoiceError>},
    Rule{"name_error", check_report<inbound::NameError>},
    Rule{"listing_error", check_report<inbound::ListingError>},
};

// For messages that need no document: what is passed in must own its text, because the parsed
// document ends with the caller.
RelayInput dropped(RelayMessage message) { return RelayInput{nullptr, std::move(message)}; }

}  // namespace

RelayInput parse_relay_text(std::string_view text) {
    boost::system::error_code ec;
    // With `ec`, bad syntax is reported instead of thrown. The value lives on the heap, so views
    // into it stay valid when the pointer is moved into the result.
    auto document = std::make_unique<const boost::json::value>(boost::json::parse(text, ec));
    if (ec) return dropped(inbound::Unparsable{});

    const auto* o = document->if_object();
    const auto* type = o == nullptr ? nullptr : o->if_contains("type");
    if (type == nullptr || !type->is_string()) return dropped(inbound::Malformed{"undefined"});
    const std::string_view type_text = type->get_string();

    // Checked before the lookup, so a bad rank makes a frame Malformed even when its type is not
    // in the table. The type is copied into a string because the document is dropped.
    if (!fields::rank(*o).ok) return dropped(inbound::Malformed{std::string(type_text)});
    for (const auto& rule : rules) {
        if (rule.type != type_text) continue;
        Checked message = rule.check(*o);
        if (!message) return dropped(inbound::Malformed{std::string(type_text)});
        return RelayInput{std::move(document), std::move(*message)};
    }
    return dropped(inbound::Unknown{});
}

std::string malformed_line(std::string_view type_shown) {
    std::string line = "Ignored malformed relay frame (type=";
    line += type_shown;
    line += ").";
    return line;
}

}  // namespace lumenrift::tunnel
