// The request head the loopback sign-in listener reads from a browser (or
// from anything else on this computer that connects to it), through
// read_callback_request. The listener hands over at most the limit's bytes.

#include "account/callback_request.hpp"

#include <cstddef>
#include <cstdint>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size > lumenrift::account::callback_request_limit) return -1;
    (void)lumenrift::account::read_callback_request(std::string_view(reinterpret_cast<const char*>(data), size));
    return 0;
}
