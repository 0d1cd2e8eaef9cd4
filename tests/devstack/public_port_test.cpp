// The public ports the relay opens for one agent.

#include "relay/public_port.hpp"

#include <boost/asio/io_context.hpp>
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>

namespace lumenrift::devstack {
namespace {

TEST(PublicPort, TheUdpSocketTakesABurstOfManyPeers) {
    // What the system grants at most; it reports twice what was granted.
    long granted_max = 0;
    std::ifstream("/proc/sys/net/core/rmem_max") >> granted_max;
    if (granted_max <= 0) GTEST_SKIP() << "no /proc/sys/net/core/rmem_max to compare with";

    boost::asio::io_context context;
    auto port = open_public_port(context.get_executor(), boost::asio::ip::address_v4::loopback(), true, true);
    ASSERT_TRUE(port) << port.error();
    ASSERT_TRUE(port->udp);
    boost::asio::socket_base::receive_buffer_size size;
    port->udp->get_option(size);
    EXPECT_GE(static_cast<long>(size.value()), std::min(4L * 1024 * 1024, granted_max));
}

}  // namespace
}  // namespace lumenrift::devstack
