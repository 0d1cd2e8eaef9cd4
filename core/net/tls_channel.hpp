#pragma once
// TLS over a connected TCP socket, with many records to one system call each
// way: what arrives is taken from the system in large pieces and decrypted
// from there, and what is written is encrypted into one piece that goes out
// in one write. Used on one serial executor; one reader and one writer may be
// busy at the same time.

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/system/error_code.hpp>

#include <cstddef>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

struct ssl_st;
struct ssl_ctx_st;

namespace lumenrift::runtime {
class Wakeup;
}

namespace lumenrift::net {

// A client context that trusts the system's roots, and the PEM roots of
// `extra_roots` when it is not empty; peers are verified.
std::shared_ptr<ssl_ctx_st> make_tls_client_context(const std::string& extra_roots);

class TlsChannel {
public:
    // A client, whose handshake is still to come.
    TlsChannel(boost::asio::ip::tcp::socket& socket, std::shared_ptr<ssl_ctx_st> context);
    // Either side of a connection whose handshake another layer made:
    // `established` (one reference of it is the channel's now) and the
    // encrypted bytes that layer had received and not yet decrypted.
    TlsChannel(boost::asio::ip::tcp::socket& socket, ssl_st* established, std::string_view received);
    ~TlsChannel();
    TlsChannel(const TlsChannel&) = delete;
    TlsChannel& operator=(const TlsChannel&) = delete;

    // The client's handshake; the certificate must be made out for `host`,
    // a name (also sent as the server name) or an address.
    boost::asio::awaitable<boost::system::error_code> handshake(const std::string& host);
    // At least one plain byte into `into`, and as many more as have already
    // arrived; `count` says how many. The peer's close is `eof`; the stream
    // ending without it is `stream_truncated`.
    boost::asio::awaitable<boost::system::error_code> read_some(std::span<char> into, std::size_t& count);
    // Encrypts `bytes` behind what waits to be written; nothing is written yet.
    boost::system::error_code seal(std::span<const char> bytes);
    // Writes all that was sealed.
    boost::asio::awaitable<boost::system::error_code> flush();
    // Called whenever a flush that waits for the system hands it some bytes.
    void on_write_progress(std::function<void()> progress) { progress_ = std::move(progress); }
    // Writes what was sealed as far as the system takes it now, at most
    // `most` bytes, without waiting (the socket does not block); true when
    // nothing is left.
    bool flush_now(boost::system::error_code& ec, std::size_t most = static_cast<std::size_t>(-1));
    // A flush is under way: bytes sealed wait for it.
    bool flushing() const { return flushing_; }
    // Bytes sealed and not yet handed to a write.
    std::size_t sealed() const { return out_.size(); }
    // Our close, then the peer's is awaited; any failure ends it too.
    boost::asio::awaitable<void> shutdown();

private:
    struct Bio;

    void attach();

    boost::asio::awaitable<boost::system::error_code> receive();
    boost::system::error_code failure(int result);

    boost::asio::ip::tcp::socket& socket_;
    std::shared_ptr<ssl_ctx_st> context_;
    ssl_st* ssl_ = nullptr;
    // Encrypted bytes received, of which the first `cipher_taken_` are used.
    std::unique_ptr<char[]> cipher_;
    std::size_t cipher_size_ = 0;
    std::size_t cipher_taken_ = 0;
    bool ended_ = false;
    std::function<void()> progress_;
    // Encrypted bytes to write, and those being written.
    std::vector<char> out_;
    std::vector<char> sending_;
    bool flushing_ = false;
    std::unique_ptr<runtime::Wakeup> flushed_;
    boost::system::error_code read_failure_;
};

}  // namespace lumenrift::net
