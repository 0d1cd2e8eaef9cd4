#pragma once
// The events a host-app command reports to its launcher: one compact JSON
// object per line of standard output, the kind named first in `event`.

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace lumenrift::share {

struct HostPort {
    std::string host;
    std::uint16_t port = 0;
};

namespace event {

// Protocol number and agent version are fixed; the hello carries nothing else.
struct Hello {};

struct Rank {
    std::optional<std::string> rank;
};

// Public voice-chat address; absent when there is none.
struct Voice {
    std::optional<HostPort> voice;
};

// An address name the relay confirmed.
struct Name {
    std::string name;
    std::string address;
};

struct LaunchArgs {
    std::vector<std::string> args;
};

struct Account {
    bool signed_in = false;
    bool allowed = false;
    std::optional<std::string> name;
    std::string id;
    std::optional<std::string> rank;
};

// "connecting", "signing_in" or "stopped".
struct Status {
    std::string state;
};

struct SignIn {
    std::string url;
};

struct Online {
    std::string address;
    std::optional<HostPort> bedrock;
};

struct Log {
    std::string message;
};

struct Error {
    std::string message;
};

}  // namespace event

using HostEvent = std::variant<event::Hello, event::Rank, event::Voice, event::Name, event::LaunchArgs,
                               event::Account, event::Status, event::SignIn, event::Online, event::Log,
                               event::Error>;

// The event as it goes on the wire: compact JSON and exactly one "\n".
// Text that is not valid UTF-8 is written with U+FFFD in place of the bad
// bytes, so the launcher always receives valid JSON.
std::string event_line(const HostEvent& event);

}  // namespace lumenrift::share
