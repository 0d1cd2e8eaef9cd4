#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace lumenrift::testing {

// A one-thread HTTP server on 127.0.0.1 that answers every request with the
// same raw bytes (or never answers), and keeps what it was sent.
class ScriptedHttpServer {
public:
    // `reply`: the whole answer as sent on the wire; nothing: accept and stay silent.
    explicit ScriptedHttpServer(std::optional<std::string> reply);
    ~ScriptedHttpServer();
    ScriptedHttpServer(const ScriptedHttpServer&) = delete;
    ScriptedHttpServer& operator=(const ScriptedHttpServer&) = delete;

    std::uint16_t port() const { return port_; }
    std::string base_url() const { return "http://127.0.0.1:" + std::to_string(port_); }
    // Every request received, head and body, in order.
    std::vector<std::string> requests();

    // "HTTP/1.1 <status> X\r\ncontent-length: n\r\n<headers>\r\n<body>"
    static std::string reply_with(int status, const std::string& body, const std::string& headers = "");

private:
    void serve();

    std::optional<std::string> reply_;
    int listener_ = -1;
    std::uint16_t port_ = 0;
    std::atomic<bool> stopping_{false};
    std::mutex mutex_;
    std::vector<std::string> requests_;
    std::vector<int> silent_clients_;
    std::thread thread_;
};

}  // namespace lumenrift::testing
