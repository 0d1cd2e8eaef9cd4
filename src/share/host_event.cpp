/*
 * Turns an event into the line its launcher reads. event_line visits the variant with Members,
 * which fills one JSON object, then writes that object compactly and adds the line feed. Texts
 * from the events pass through text() on the way, so bad bytes are replaced before the object is
 * written. Nothing here keeps state between calls, so threads can build lines at the same time;
 * emit_event settles the order of output.
 */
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

// Texts come from the system and from peers; a JSON line must still be UTF-8.
boost::json::value text(std::string_view value) { return boost::json::string(encoding::with_replacement_characters(value)); }

// An absent value is written as null and the key stays; a present but empty text is written as "".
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
    // Refers to the object of event_line, so the const operators can still fill it.
    boost::json::object& out;

    // std::visit needs an overload for each alternative: an event added to HostEvent without one
    // here does not compile.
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
        // No arguments give an empty array, not null.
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
    // JSON escapes a line feed inside a text, so the one added below is the only one.
    // Status{"stopped"} gives {"event":"status","state":"stopped"}.
    std::string line = json::to_compact(object);
    line += '\n';
    return line;
}

}  // namespace lumenrift::share
