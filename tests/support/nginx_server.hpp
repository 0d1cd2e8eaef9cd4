#pragma once
// nginx as a web server for tests, by default one that reads the PROXY
// protocol: each HTTP request is answered with the address and port the
// header named, then the request's path, so a test sees both what the header
// said and that the bytes after it arrived intact. Stopped when the object
// goes away.

#include "support/child_process.hpp"
#include "support/temp_folder.hpp"

#include <cstdint>
#include <memory>
#include <string>

namespace lumenrift::testing {

enum class NginxListen {
    proxy_protocol,  // the PROXY protocol's header first, then HTTP
    plain,           // HTTP only; the answer then names no address
};

class NginxServer {
public:
    // Listens on 127.0.0.1 at a free port; throws when nginx does not start.
    explicit NginxServer(NginxListen listen = NginxListen::proxy_protocol);
    ~NginxServer();
    NginxServer(const NginxServer&) = delete;
    NginxServer& operator=(const NginxServer&) = delete;

    std::uint16_t port() const { return port_; }
    // What nginx answers to "GET <path>": "<address> <port> <path>\n".
    static std::string answer_body(const std::string& address, const std::string& port, const std::string& path) {
        return address + " " + port + " " + path + "\n";
    }

private:
    TempFolder folder_;
    std::uint16_t port_ = 0;
    std::unique_ptr<ChildProcess> nginx_;
};

}  // namespace lumenrift::testing
