// Players' addresses handed to a real PROXY-protocol server: nginx, reached
// through the engine from a scripted relay, answers with the address and port
// the header named and the path of the request that followed it.

#include "engine_fixture.hpp"
#include "scripted_relay.hpp"
#include "support/nginx_server.hpp"
#include "tunnel/proxy_header.hpp"

#include <gtest/gtest.h>

#include <string>

namespace lumenrift::engine_test {
namespace {

using testing::NginxServer;

// Everything the agent sends for `conn` until it closes it.
std::string answer_of(ScriptedRelay& relay, const std::string& conn) {
    std::string bytes;
    for (;;) {
        auto frame = relay.next_frame();
        if (!frame) return bytes + "(the frames stopped)";
        if (!frame->binary && frame->bytes == R"({"type":"close","conn":")" + conn + R"("})") return bytes;
        const auto payload = payload_of(*frame);
        if (payload && payload->conn == conn && payload->type == "data") bytes += payload->bytes;
    }
}

TEST(ProxyProtocol, NginxReadsThePlayersAddressInBothVersionsAndFamilies) {
    NginxServer nginx;
    const struct {
        const char* what;
        tunnel::ProxyProtocol version;
        std::string ip;  // the "ip" of "connect"; empty: none
        std::string address;
        std::string port;
    } cases[] = {
        {"v1, IPv4", tunnel::ProxyProtocol::v1, "203.0.113.7:5678", "203.0.113.7", "5678"},
        {"v2, IPv4", tunnel::ProxyProtocol::v2, "203.0.113.7:5678", "203.0.113.7", "5678"},
        {"v1, IPv6", tunnel::ProxyProtocol::v1, "[2001:db8::7]:6789", "2001:db8::7", "6789"},
        {"v2, IPv6", tunnel::ProxyProtocol::v2, "[2001:db8::7]:6789", "2001:db8::7", "6789"},
        // A missing port is sent as 0, which nginx shows as nothing.
        {"v1, no port", tunnel::ProxyProtocol::v1, "198.51.100.1", "198.51.100.1", ""},
        {"v2, no port", tunnel::ProxyProtocol::v2, "198.51.100.1", "198.51.100.1", ""},
        // The families mixed: both go as IPv6, the server's IPv4-mapped.
        {"v2, IPv6 player to an IPv4 server", tunnel::ProxyProtocol::v2, "[::1]:7000", "::1", "7000"},
        {"v1, no address", tunnel::ProxyProtocol::v1, "", "", ""},
        {"v2, no address", tunnel::ProxyProtocol::v2, "", "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ScriptedRelay relay;
        EngineRun run;
        auto settings = settings_for({});
        settings.local_tcp_port = nginx.port();
        settings.proxy_protocol = c.version;
        start_online(relay, run, settings, quick_timings(), port_message(false));

        const std::string ip = c.ip.empty() ? "" : R"(,"ip":")" + c.ip + "\"";
        relay.send_text(R"({"type":"connect","conn":"c1")" + ip + "}");
        const std::string path = "/intact/" + std::string(c.what).substr(0, 2) + "?bytes=after%20the%20header";
        relay.send_text(text_payload("data", "c1", "GET " + path + " HTTP/1.0\r\nHost: game\r\n\r\n"));
        const auto answer = answer_of(relay, "c1");
        EXPECT_TRUE(answer.starts_with("HTTP/1.1 200 OK\r\n")) << answer;
        EXPECT_TRUE(answer.ends_with("\r\n\r\n" + NginxServer::answer_body(c.address, c.port, path))) << answer;
    }
}

}  // namespace
}  // namespace lumenrift::engine_test
