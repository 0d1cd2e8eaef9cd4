// How the engine writes local server addresses and where a datagram peer's
// local socket binds.

#include "tunnel/datagram_peer.hpp"
#include "tunnel/player_link.hpp"

#include <boost/asio/ip/address.hpp>

#include <gtest/gtest.h>

#include <string>

namespace lumenrift::tunnel {
namespace {

using boost::asio::ip::make_address;

// The brackets keep the port apart from the address: without them "::1" with port 25565 would read
// "::1:25565", which is itself a valid IPv6 address.
TEST(LocalAddresses, IPv6AddressesAreWrittenInBrackets) {
    EXPECT_EQ(address_text({make_address("127.0.0.1"), 25565}), "127.0.0.1:25565");
    EXPECT_EQ(address_text({make_address("192.168.1.20"), 1}), "192.168.1.20:1");
    EXPECT_EQ(address_text({make_address("::1"), 25565}), "[::1]:25565");
}

TEST(LocalAddresses, APeersSocketBindsLoopbackOnlyForALoopbackServer) {
    struct Case {
        const char* target;
        const char* bound;
    };
    const Case cases[] = {
        {"127.0.0.1", "127.0.0.1"}, {"127.8.9.10", "127.0.0.1"}, {"192.168.1.20", "0.0.0.0"},
        {"10.0.0.5", "0.0.0.0"},    {"::1", "::1"},              {"fe80::1", "::"},
    };
    for (const auto& c : cases) {
        const auto bound = datagram_bind_address(make_address(c.target));
        EXPECT_EQ(bound.address().to_string(), c.bound) << c.target;
        // Port 0 lets the system pick a free port at bind time.
        EXPECT_EQ(bound.port(), 0) << c.target;
    }
}

}  // namespace
}  // namespace lumenrift::tunnel
