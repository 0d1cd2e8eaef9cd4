/*
 * Serves canned bytes over loopback TCP from one background thread. The constructor binds and
 * listens before it starts that thread, so a client may connect as soon as the object exists. The
 * loop takes connections one after the other and picks the reply by accept order. Connections
 * beyond the list stay open until the destructor has joined the thread.
 */
#include "support/reply_sequence_server.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>

namespace lumenrift::testing {

ReplySequenceServer::ReplySequenceServer(std::vector<std::string> replies) : replies_(std::move(replies)) {
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    // Port 0, left by the zeroed address, lets the kernel choose a free port; getsockname then
    // reads it back into the same struct.
    if (listener_ < 0 || ::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listener_, 16) != 0 || ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0)
        throw std::runtime_error("cannot listen");
    port_ = ntohs(address.sin_port);
    thread_ = std::thread([this] { serve(); });
}

ReplySequenceServer::~ReplySequenceServer() {
    stopping_ = true;
    ::shutdown(listener_, SHUT_RDWR);
    thread_.join();
    ::close(listener_);
    for (const int fd : silent_clients_) ::close(fd);
}

void ReplySequenceServer::serve() {
    while (!stopping_) {
        pollfd wait{listener_, POLLIN, 0};
        // The 100 ms timeout makes the loop look at stopping_ again even when nobody connects.
        if (::poll(&wait, 1, 100) <= 0) continue;
        const int client = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        if (client < 0) continue;
        // The old count is the index: with two replies, indexes 0 and 1 are answered and index 2
        // is held silent.
        const auto index = static_cast<std::size_t>(connections_++);
        if (index >= replies_.size()) {
            silent_clients_.push_back(client);
            continue;
        }
        // Requests here are bodiless GETs: the head is the whole request.
        std::string request;
        char buffer[4096];
        while (request.find("\r\n\r\n") == std::string::npos) {
            const ssize_t n = ::recv(client, buffer, sizeof buffer, 0);
            if (n <= 0) break;
            request.append(buffer, static_cast<std::size_t>(n));
        }
        ::send(client, replies_[index].data(), replies_[index].size(), MSG_NOSIGNAL);
        ::shutdown(client, SHUT_WR);
        ::close(client);
    }
}

}  // namespace lumenrift::testing
