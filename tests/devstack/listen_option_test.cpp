// --listen: the one address the devstack serves on and names in its URLs.

#include "devstack_options.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace lumenrift::devstack {
namespace {

TEST(DevstackListen, TakesOneIpv4AddressOfAHost) {
    struct Case {
        std::vector<std::string> args;
        const char* listen;  // null: refused
    };
    const Case cases[] = {
        {{}, "127.0.0.1"},
        {{"--listen", "127.0.0.2"}, "127.0.0.2"},
        {{"--listen", "198.18.0.2", "--tls", "certificates"}, "198.18.0.2"},
        {{"--auto-approve", "--listen", "10.1.2.3", "--port-base", "40000"}, "10.1.2.3"},
        {{"--listen"}, nullptr},
        {{"--listen", ""}, nullptr},
        {{"--listen", "localhost"}, nullptr},     // a name, not an address
        {{"--listen", "127.0.0.1:8080"}, nullptr},
        {{"--listen", "300.1.1.1"}, nullptr},
        {{"--listen", "::1"}, nullptr},           // IPv4 only
        {{"--listen", "0.0.0.0"}, nullptr},       // every address: no URL could name it
        {{"--listen", "224.0.0.1"}, nullptr},
        {{"--listen", "255.255.255.255"}, nullptr},
    };
    for (const auto& c : cases) {
        const auto parsed = parse_devstack_options(c.args);
        const std::string what = c.args.empty() ? "no arguments" : c.args.size() > 1 ? c.args[1] : c.args[0];
        ASSERT_EQ(parsed.ok(), c.listen != nullptr) << what;
        if (parsed) {
            EXPECT_EQ(parsed->listen.to_string(), c.listen) << what;
        } else {
            EXPECT_EQ(parsed.error().find('\n'), std::string::npos) << what;
        }
    }
}

}  // namespace
}  // namespace lumenrift::devstack
