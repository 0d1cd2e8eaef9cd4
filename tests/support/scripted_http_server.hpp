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
    // Answers the n-th connection with the n-th reply, then stays silent.
    struct ThenSilent {
        std::vector<std::string> replies;
    };

    // `reply`: the whole answer as sent on the wire; nothing: accept and stay silent.
    explicit ScriptedHttpServer(std::optional<std::string> reply);
    explicit ScriptedHttpServer(ThenSilent script);
    ~ScriptedHttpServer();
    ScriptedHttpServer(const ScriptedHttpServer&) = delete;
    ScriptedHttpServer& operator=(const ScriptedHttpServer&) = delete;

    std::uint16_t port() const { return port_; }
    std::string base_url() const { return "http://127.0.0.1:" + std::to_string(port_); }
    // Every request received, head and body, in order.
    std::vector<std::string> requests();
    // Connections accepted so far.
    int connections() const { return connections_; }

    // "HTTP/1.1 <status> X\r\ncontent-length: n\r\n<headers>\r\n<body>"
    static std::string reply_with(int status, const std::string& body, const std::string& headers = "");

private:
    ScriptedHttpServer(std::vector<std::string> replies, bool repeat_last);
    void serve();
    // The answer for the connection at `index`, or nothing for silence.
    const std::string* reply_for(std::size_t index) const;

    std::vector<std::string> replies_;
    bool repeat_last_ = true;
    int listener_ = -1;
    std::uint16_t port_ = 0;
    std::atomic<bool> stopping_{false};
    std::atomic<int> connections_{0};
    std::mutex mutex_;
    std::vector<std::string> requests_;
    std::vector<int> silent_clients_;
    std::thread thread_;
};

}  // namespace lumenrift::testing
