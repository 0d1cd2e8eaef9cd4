#pragma once

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

#include <array>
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
    // One connection at a time, in the order they come: accept, read the
    // whole request, answer (or keep the connection and say nothing).
    void accept_next();
    void read_request();
    void answer();
    // The answer for the connection at `index`, or nothing for silence.
    const std::string* reply_for(std::size_t index) const;

    std::vector<std::string> replies_;
    bool repeat_last_ = true;
    std::uint16_t port_ = 0;
    std::atomic<int> connections_{0};
    std::mutex mutex_;
    std::vector<std::string> requests_;

    // Used by the serving thread only, once it runs.
    boost::asio::io_context context_;
    boost::asio::ip::tcp::acceptor acceptor_{context_};
    boost::asio::ip::tcp::socket client_{context_};
    const std::string* reply_ = nullptr;
    std::string request_;
    std::size_t wanted_ = 0;
    std::array<char, 4096> chunk_{};
    std::vector<boost::asio::ip::tcp::socket> silent_clients_;
    std::thread thread_;
};

}  // namespace lumenrift::testing
