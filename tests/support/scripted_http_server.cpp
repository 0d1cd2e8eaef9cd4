#include "support/scripted_http_server.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>

namespace lumenrift::testing {

ScriptedHttpServer::ScriptedHttpServer(std::optional<std::string> reply)
    : ScriptedHttpServer(reply ? std::vector<std::string>{std::move(*reply)} : std::vector<std::string>{}, true) {}

ScriptedHttpServer::ScriptedHttpServer(ThenSilent script) : ScriptedHttpServer(std::move(script.replies), false) {}

// The settings are complete before the serving thread starts.
ScriptedHttpServer::ScriptedHttpServer(std::vector<std::string> replies, bool repeat_last)
    : replies_(std::move(replies)), repeat_last_(repeat_last) {
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (listener_ < 0 || ::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listener_, 16) != 0 || ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0)
        throw std::runtime_error("cannot listen");
    port_ = ntohs(address.sin_port);
    thread_ = std::thread([this] { serve(); });
}

ScriptedHttpServer::~ScriptedHttpServer() {
    stopping_ = true;
    ::shutdown(listener_, SHUT_RDWR);
    thread_.join();
    ::close(listener_);
    for (const int fd : silent_clients_) ::close(fd);
}

std::vector<std::string> ScriptedHttpServer::requests() {
    const std::lock_guard lock(mutex_);
    return requests_;
}

std::string ScriptedHttpServer::reply_with(int status, const std::string& body, const std::string& headers) {
    return "HTTP/1.1 " + std::to_string(status) + " Scripted\r\ncontent-length: " + std::to_string(body.size()) +
           "\r\nconnection: close\r\n" + headers + "\r\n" + body;
}

const std::string* ScriptedHttpServer::reply_for(std::size_t index) const {
    if (index < replies_.size()) return &replies_[index];
    if (repeat_last_ && !replies_.empty()) return &replies_.back();
    return nullptr;
}

void ScriptedHttpServer::serve() {
    while (!stopping_) {
        pollfd wait{listener_, POLLIN, 0};
        if (::poll(&wait, 1, 100) <= 0) continue;
        const int client = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        if (client < 0) continue;
        const std::string* reply = reply_for(static_cast<std::size_t>(connections_++));
        std::string request;
        char buffer[4096];
        std::size_t wanted = std::string::npos;
        while (request.size() < wanted) {
            const ssize_t n = ::recv(client, buffer, sizeof buffer, 0);
            if (n <= 0) break;
            request.append(buffer, static_cast<std::size_t>(n));
            const auto head_end = request.find("\r\n\r\n");
            if (head_end != std::string::npos && wanted == std::string::npos) {
                std::size_t body_length = 0;
                const auto at = request.find("ontent-Length: ");
                const auto at_lower = request.find("ontent-length: ");
                const auto found = at != std::string::npos ? at : at_lower;
                if (found != std::string::npos && found < head_end) body_length = std::stoul(request.substr(found + 15));
                wanted = head_end + 4 + body_length;
            }
        }
        {
            const std::lock_guard lock(mutex_);
            requests_.push_back(request);
        }
        if (reply == nullptr) {
            silent_clients_.push_back(client);  // keep it open and say nothing
            continue;
        }
        ::send(client, reply->data(), reply->size(), MSG_NOSIGNAL);
        ::shutdown(client, SHUT_WR);
        ::close(client);
    }
}

}  // namespace lumenrift::testing
