#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

namespace lumenrift::testing {

// A one-thread HTTP server on 127.0.0.1 that answers its n-th connection with
// the n-th raw reply, and accepts every later one without saying anything.
class ReplySequenceServer {
public:
    explicit ReplySequenceServer(std::vector<std::string> replies);
    ~ReplySequenceServer();
    ReplySequenceServer(const ReplySequenceServer&) = delete;
    ReplySequenceServer& operator=(const ReplySequenceServer&) = delete;

    std::string base_url() const { return "http://127.0.0.1:" + std::to_string(port_); }
    // Connections accepted so far.
    int connections() const { return connections_; }

private:
    void serve();

    std::vector<std::string> replies_;
    int listener_ = -1;
    std::uint16_t port_ = 0;
    std::atomic<bool> stopping_{false};
    std::atomic<int> connections_{0};
    std::vector<int> silent_clients_;
    std::thread thread_;
};

}  // namespace lumenrift::testing
