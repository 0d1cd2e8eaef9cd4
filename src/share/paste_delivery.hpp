#pragma once
// Finishing a sign-in whose browser could not reach this computer's loopback
// listener: the user pasted the address the browser was sent to, and the
// agent makes that request itself.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace lumenrift::share {

struct PasteTimings {
    std::chrono::milliseconds connect{5'000};
    std::chrono::milliseconds read{10'000};
};

// Blocking. Nothing when the listener took the address, else the message for
// the user.
std::optional<std::string> deliver_pasted_address(std::string_view path, std::uint16_t port,
                                                  const PasteTimings& timings = {});

}  // namespace lumenrift::share
