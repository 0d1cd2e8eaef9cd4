#include "share/host_event.hpp"

#include "encoding/utf8.hpp"
#include "json/layout.hpp"
#include "version.hpp"

#include <boost/json/array.hpp>
#include <boost/json/object.hpp>
#include <boost/json/string.hpp>
#include <boost/json/value.hpp>

#include <string_view>
#include <utility>
#include <variant>

namespace lumenrift::share {

namespace {

constexpr int protocol_version = 1;
constexpr std::string_view replacement_character = "\xEF\xBF\xBD";

std::size_t sequence_length(unsigned char lead) {
    if (lead < 0x80) return 1;
    if (lead >= 0xC2 && lead <= 0xDF) return 2;
    if (lead >= 0xE0 && lead <= 0xEF) return 3;
    if (lead >= 0xF0 && lead <= 0xF4) return 4;
    return 0;
}

// Texts come from the system and from peers; a JSON line must still be UTF-8.
std::string well_formed(std::string_view text) {
    if (encoding::is_valid_utf8(text)) return std::string(text);
    std::string out;
    std::size_t i = 0;
    while (i < text.size()) {
        const std::size_t length = sequence_length(static_cast<unsigned char>(text[i]));
        if (length != 0 && i + length <= text.size() && encoding::is_valid_utf8(text.substr(i, length))) {
            out.append(text.substr(i, length));
            i += length;
        } else {
            out.append(replacement_character);
            ++i;
        }
    }
    return out;
}

boost::json::value text(std::string_view value) { return boost::json::string(well_formed(value)); }

boost::json::value text_or_null(const std::optional<std::string>& value) {
    if (!value) return nullptr;
    return text(*value);
}

boost::json::value host_port_or_null(const std::optional<HostPort>& value) {
    if (!value) return nullptr;
    boost::json::object object;
    object["host"] = text(value->host);
    object["port"] = value->port;
    return object;
}

// Members are inserted in wire order; boost::json::object keeps it.
struct Members {
    boost::json::object& out;

    void operator()(const event::Hello&) const {
        out["event"] = "hello";
        out["protocol"] = protocol_version;
        out["version"] = text(agent_version);
    }
    void operator()(const event::Rank& e) const {
        out["event"] = "rank";
        out["rank"] = text_or_null(e.rank);
    }
    void operator()(const event::Voice& e) const {
        out["event"] = "voice";
        out["voice"] = host_port_or_null(e.voice);
    }
    void operator()(const event::Name& e) const {
        out["event"] = "name";
        out["name"] = text(e.name);
        out["address"] = text(e.address);
    }
    void operator()(const event::LaunchArgs& e) const {
        out["event"] = "launch_args";
        boost::json::array args;
        for (const auto& arg : e.args) args.push_back(text(arg));
        out["args"] = std::move(args);
    }
    void operator()(const event::Account& e) const {
        out["event"] = "account";
        out["signed_in"] = e.signed_in;
        out["allowed"] = e.allowed;
        out["name"] = text_or_null(e.name);
        out["id"] = text(e.id);
        out["rank"] = text_or_null(e.rank);
    }
    void operator()(const event::Status& e) const {
        out["event"] = "status";
        out["state"] = text(e.state);
    }
    void operator()(const event::SignIn& e) const {
        out["event"] = "sign_in";
        out["url"] = text(e.url);
    }
    void operator()(const event::Online& e) const {
        out["event"] = "online";
        out["address"] = text(e.address);
        out["bedrock"] = host_port_or_null(e.bedrock);
    }
    void operator()(const event::Log& e) const {
        out["event"] = "log";
        out["message"] = text(e.message);
    }
    void operator()(const event::Error& e) const {
        out["event"] = "error";
        out["message"] = text(e.message);
    }
};

}  // namespace

std::string event_line(const HostEvent& event) {
    boost::json::object object;
    std::visit(Members{object}, event);
    std::string line = json::to_compact(object);
    line += '\n';
    return line;
}

}  // namespace lumenrift::share
