#pragma once
// What one input line from the launcher asks for.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace lumenrift::share {

namespace command {

// `stop`; also what the end of standard input means.
struct Stop {
    friend bool operator==(const Stop&, const Stop&) = default;
};

// `claim <name>`; the name is already lower case and valid.
struct Claim {
    std::string name;
    friend bool operator==(const Claim&, const Claim&) = default;
};

struct Release {
    friend bool operator==(const Release&, const Release&) = default;
};

// The loopback address of a waiting sign-in, pasted by the user.
struct Paste {
    std::string path;  // starts with "/?"
    std::uint16_t port = 0;
    friend bool operator==(const Paste&, const Paste&) = default;
};

// The line was refused; `text` is shown to the user as an error event.
struct Message {
    std::string text;
    friend bool operator==(const Message&, const Message&) = default;
};

// Nothing but white space: ignored, whatever is waiting.
struct Empty {
    friend bool operator==(const Empty&, const Empty&) = default;
};

}  // namespace command

using HostCommand = std::variant<command::Stop, command::Claim, command::Release, command::Paste,
                                 command::Message, command::Empty>;

// `pending_sign_in_url` is the address of the sign-in that is waiting for its
// pasted answer, if any.
HostCommand parse_input_line(std::string_view line, std::optional<std::string_view> pending_sign_in_url);

}  // namespace lumenrift::share
