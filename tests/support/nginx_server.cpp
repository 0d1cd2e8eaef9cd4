/*
 * Writes an nginx configuration into a temporary folder, starts nginx on it as a child process and
 * returns from the constructor once the port accepts a connection. The port is picked beforehand,
 * because the configuration has to name it.
 */
#include "support/nginx_server.hpp"

#include "support/loopback_peers.hpp"

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <stdexcept>
#include <thread>

namespace lumenrift::testing {

namespace {

// A port nothing listens on now; nginx takes it a moment later.
std::uint16_t unused_port() {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    // Stays 0 when any of the socket calls fails.
    std::uint16_t port = 0;
    if (fd >= 0 && ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) == 0)
        port = ntohs(address.sin_port);
    if (fd >= 0) ::close(fd);
    return port;
}

}  // namespace

NginxServer::NginxServer(NginxListen listen) : port_(unused_port()) {
    const auto dir = folder_.path().string();
    // Without daemon and master process, nginx remains the very process that was started, so
    // stopping the child stops the server. The pid, log and temporary paths lie in the test's
    // folder, away from the system's.
    write_text(folder_ / "nginx.conf",
               "daemon off;\nmaster_process off;\nworker_processes 1;\npid " + dir + "/nginx.pid;\n"
               "error_log " + dir + "/error.log;\n"
               "events { worker_connections 64; }\n"
               "http {\n"
               "  access_log off;\n"
               "  client_body_temp_path " + dir + "/body;\n  proxy_temp_path " + dir + "/proxy;\n"
               "  fastcgi_temp_path " + dir + "/fastcgi;\n  uwsgi_temp_path " + dir + "/uwsgi;\n"
               "  scgi_temp_path " + dir + "/scgi;\n"
               "  server {\n"
               "    listen 127.0.0.1:" + std::to_string(port_) +
                   (listen == NginxListen::proxy_protocol ? " proxy_protocol" : "") + ";\n"
               "    default_type text/plain;\n"
               "    location / { return 200 \"$proxy_protocol_addr $proxy_protocol_port $request_uri\\n\"; }\n"
               "  }\n"
               "}\n");
    nginx_ = std::make_unique<ChildProcess>("/usr/sbin/nginx",
                                            std::vector<std::string>{"-p", dir, "-c", dir + "/nginx.conf"},
                                            std::map<std::string, std::string>{});
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < deadline) {
        // Each attempt gets a new socket, and its connection closes at the end of the turn.
        TcpPeer probe;
        if (probe.connect(port_).ok()) return;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // Throwing here skips the destructor but still destroys the members already built, the child
    // among them.
    throw std::runtime_error("nginx did not start: " + nginx_->err() + read_text(folder_ / "error.log"));
}

// Members go in reverse order of declaration, so the child goes before the folder it writes to.
NginxServer::~NginxServer() = default;

}  // namespace lumenrift::testing
