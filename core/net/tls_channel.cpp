/*
 * Drives OpenSSL through a custom BIO that only touches memory, while coroutines move the bytes to
 * and from the socket. Incoming data goes from receive into cipher_, through Bio::read into
 * SSL_read_ex, and out of read_some as plain text. Outgoing data goes from seal through
 * SSL_write_ex and Bio::write into out_, which flush or flush_now empties to the socket. Reading
 * and the handshake can also fill out_, so they flush as well. A channel built from a context
 * needs its handshake finished before seal or read_some; one built from an established session can
 * use them at once.
 */
#include "net/tls_channel.hpp"

#include "encoding/ip_address_text.hpp"
#include "platform/tls_roots.hpp"
#include "net/until_empty.hpp"
#include "runtime/wakeup.hpp"

#include <boost/asio/buffer.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/ssl/error.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <algorithm>
#include <array>
#include <cstring>

namespace lumenrift::net {

namespace {

namespace asio = boost::asio;
using boost::system::error_code;

// Encrypted bytes taken from the system in one read at most. The buffer is
// never zero-filled: only the pages that reads fill are ever touched.
constexpr std::size_t receive_size = 524'288;
// Bytes handed to the system in one call while a flush waits for room.
constexpr std::size_t flush_piece_max = 1'048'576;

}  // namespace

// Returns null when OpenSSL cannot create a context; the channel's constructor then leaves ssl_
// null, and handshake reports the error.
std::shared_ptr<ssl_ctx_st> make_tls_client_context(const std::string& extra_roots) {
    std::shared_ptr<ssl_ctx_st> context(SSL_CTX_new(TLS_client_method()), SSL_CTX_free);
    if (!context) return context;
    platform::trust_system_roots(context.get());
    // Roots a development build adds; an unreadable file adds none.
    if (!extra_roots.empty()) SSL_CTX_load_verify_locations(context.get(), extra_roots.c_str(), nullptr);
    // Loading roots may leave errors in the thread's queue, where a later SSL_get_error would take
    // them for its own.
    ERR_clear_error();
    SSL_CTX_set_verify(context.get(), SSL_VERIFY_PEER, nullptr);
    return context;
}

// The connection as OpenSSL sees it: records are read from the channel's
// received bytes and written behind its outgoing ones, never to the system.
struct TlsChannel::Bio {
    // The method table is built on first use, shared by all channels and never freed.
    static BIO_METHOD* method() {
        static BIO_METHOD* const made = [] {
            auto* m = BIO_meth_new(BIO_get_new_index() | BIO_TYPE_SOURCE_SINK, "relay channel");
            BIO_meth_set_write_ex(m, write);
            BIO_meth_set_read_ex(m, read);
            BIO_meth_set_ctrl(m, control);
            BIO_meth_set_create(m, [](BIO* bio) {
                BIO_set_init(bio, 1);
                return 1;
            });
            return m;
        }();
        return made;
    }

    static TlsChannel& channel(BIO* bio) { return *static_cast<TlsChannel*>(BIO_get_data(bio)); }

    // Accepts every byte at once, so OpenSSL never has to wait for room and the callers only
    // handle SSL_ERROR_WANT_READ.
    static int write(BIO* bio, const char* data, std::size_t size, std::size_t* written) {
        auto& out = channel(bio).out_;
        out.insert(out.end(), data, data + size);
        *written = size;
        return 1;
    }

    // Hands over what is left in cipher_, possibly less than asked: with 100 bytes received and 98
    // taken, a request for 5 gets 2. When nothing is left, the retry flag tells OpenSSL that more
    // may come; without it, the empty read would count as a failure.
    static int read(BIO* bio, char* data, std::size_t size, std::size_t* count) {
        auto& c = channel(bio);
        BIO_clear_retry_flags(bio);
        const auto take = std::min(size, c.cipher_size_ - c.cipher_taken_);
        if (take == 0) {
            BIO_set_retry_read(bio);
            *count = 0;
            return 0;
        }
        std::memcpy(data, c.cipher_.get() + c.cipher_taken_, take);
        c.cipher_taken_ += take;
        *count = take;
        return 1;
    }

    // OpenSSL flushes its BIO during the handshake and needs a success answer, though nothing is
    // buffered here.
    static long control(BIO*, int command, long, void*) { return command == BIO_CTRL_FLUSH ? 1 : 0; }
};

TlsChannel::TlsChannel(asio::ip::tcp::socket& socket, std::shared_ptr<ssl_ctx_st> context)
    : socket_(socket),
      context_(std::move(context)),
      ssl_(context_ ? SSL_new(context_.get()) : nullptr),
      flushed_(std::make_unique<runtime::Wakeup>(socket.get_executor())) {
    if (!ssl_) return;
    attach();
    SSL_set_connect_state(ssl_);
}

TlsChannel::TlsChannel(asio::ip::tcp::socket& socket, ssl_st* established, std::string_view received)
    : socket_(socket), ssl_(established), flushed_(std::make_unique<runtime::Wakeup>(socket.get_executor())) {
    // Bytes handed over may exceed the usual size, so the buffer grows to hold them; later
    // receives still fill at most receive_size.
    cipher_ = std::make_unique_for_overwrite<char[]>(std::max(receive_size, received.size()));
    if (!received.empty()) std::memcpy(cipher_.get(), received.data(), received.size());
    cipher_size_ = received.size();
    if (ssl_) attach();
}

void TlsChannel::attach() {
    auto* bio = BIO_new(Bio::method());
    BIO_set_data(bio, this);
    // With the same BIO for both directions, OpenSSL takes over a single reference, and SSL_free
    // releases it along with the session.
    SSL_set_bio(ssl_, bio, bio);
    // An idle connection keeps no record buffers; a write is encrypted whole.
    SSL_set_mode(ssl_, SSL_MODE_RELEASE_BUFFERS);
    SSL_clear_mode(ssl_, SSL_MODE_ENABLE_PARTIAL_WRITE);
}

TlsChannel::~TlsChannel() {
    if (ssl_) SSL_free(ssl_);
}

// Must follow the failed call directly, because SSL_get_error depends on that call's result and on
// the thread's error queue.
error_code TlsChannel::failure(int result) {
    switch (SSL_get_error(ssl_, result)) {
        case SSL_ERROR_ZERO_RETURN:
            return asio::error::eof;
        case SSL_ERROR_SSL:
            if (const auto code = ERR_get_error(); code != 0)
                return error_code(static_cast<int>(code), asio::error::get_ssl_category());
            break;
        default:
            break;
    }
    return asio::ssl::error::unspecified_system_error;
}

// Overwrites cipher_ from its start, so it may run only once all earlier bytes are taken. Callers
// ensure this by waiting for SSL_ERROR_WANT_READ, which arises when Bio::read finds nothing left.
asio::awaitable<error_code> TlsChannel::receive() {
    if (ended_) co_return asio::ssl::error::stream_truncated;
    if (!cipher_) cipher_ = std::make_unique_for_overwrite<char[]>(receive_size);
    error_code ec;
    const auto count = co_await socket_.async_read_some(until_empty(asio::buffer(cipher_.get(), receive_size)),
                                                        asio::redirect_error(asio::use_awaitable, ec));
    cipher_size_ = count;
    cipher_taken_ = 0;
    if (ec == asio::error::eof) {
        // The stream ended without the peer's close.
        ended_ = true;
        co_return asio::ssl::error::stream_truncated;
    }
    co_return ec;
}

asio::awaitable<error_code> TlsChannel::handshake(const std::string& host) {
    if (!ssl_) co_return asio::ssl::error::unspecified_system_error;
    if (encoding::is_ip_text(host)) {
        X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(ssl_), host.c_str());
    } else {
        SSL_set_tlsext_host_name(ssl_, host.c_str());
        SSL_set1_host(ssl_, host.c_str());
    }
    for (;;) {
        ERR_clear_error();
        const auto result = SSL_do_handshake(ssl_);
        const auto ec = result == 1 ? error_code{} : failure(result);
        // Sent before the result is looked at: a successful last step still leaves the client's
        // final message in out_, and a failed one may leave an alert.
        if (!out_.empty()) {
            if (const auto flush_failed = co_await flush()) co_return flush_failed;
        }
        if (result == 1) co_return error_code{};
        if (SSL_get_error(ssl_, result) != SSL_ERROR_WANT_READ) co_return ec;
        if (const auto receive_failed = co_await receive()) co_return receive_failed;
    }
}

asio::awaitable<error_code> TlsChannel::read_some(std::span<char> into, std::size_t& count) {
    count = 0;
    if (into.empty()) co_return error_code{};
    for (;;) {
        if (read_failure_) co_return read_failure_;
        // Everything at hand is decrypted in one go.
        while (count < into.size()) {
            ERR_clear_error();
            std::size_t n = 0;
            const auto result = SSL_read_ex(ssl_, into.data() + count, into.size() - count, &n);
            if (result == 1) {
                count += n;
                continue;
            }
            // Running out of input is no failure. Anything else is kept in read_failure_, since
            // bytes decrypted earlier in this call must be delivered first.
            if (SSL_get_error(ssl_, result) != SSL_ERROR_WANT_READ) read_failure_ = failure(result);
            break;
        }
        // Reading may have produced records of its own (an alert, a key update).
        if (!out_.empty() && !flushing_) {
            if (const auto ec = co_await flush(); ec && !read_failure_) read_failure_ = ec;
        }
        // If 300 bytes arrive together with the peer's close, this call returns the 300 without an
        // error and the next one returns eof.
        if (count > 0) co_return error_code{};
        if (read_failure_) continue;
        if (const auto ec = co_await receive()) co_return ec;
    }
}

// Does not wait for input. With partial writes off, one SSL_write_ex takes the whole span, split
// into records of at most 16,384 bytes: 40,000 bytes become three.
error_code TlsChannel::seal(std::span<const char> bytes) {
    if (!ssl_) return asio::ssl::error::unspecified_system_error;
    if (bytes.empty()) return {};
    while (!bytes.empty()) {
        ERR_clear_error();
        std::size_t written = 0;
        const auto result = SSL_write_ex(ssl_, bytes.data(), bytes.size(), &written);
        if (result != 1) return failure(result);
        bytes = bytes.subspan(written);
    }
    return {};
}

asio::awaitable<error_code> TlsChannel::flush() {
    while (!out_.empty()) {
        // Another flush is writing: it takes these bytes too once done.
        if (flushing_) {
            co_await flushed_->wait();
            continue;
        }
        flushing_ = true;
        // Swapping keeps the buffer being written fixed while seal appends to out_, which could
        // reallocate it; the loop then sends what was added meanwhile.
        sending_.swap(out_);
        error_code ec;
        co_await asio::async_write(
            socket_, asio::buffer(sending_),
            [this, taken = std::size_t{0}](const error_code& failed, std::size_t total) mutable -> std::size_t {
                // Asio also asks before the first write, when total is still 0 and equals taken,
                // so no progress is reported until bytes have gone out. Returning 0 ends the
                // write.
                if (total != taken && progress_) progress_();
                taken = total;
                return failed ? 0 : flush_piece_max;
            },
            asio::redirect_error(asio::use_awaitable, ec));
        sending_.clear();
        // Cleared before the notification, so that a resumed waiter finds the way free.
        flushing_ = false;
        flushed_->notify();
        if (ec) co_return ec;
    }
    co_return error_code{};
}

// The answer covers out_ only, not what a running flush still holds in sending_. With 100 bytes
// sealed and a limit of 60, at most 60 go out and the result is false. False with ec clear means
// bytes remain; a full socket counts as that, not as an error.
bool TlsChannel::flush_now(error_code& ec, std::size_t most) {
    // Behind a flush under way, bytes wait for it.
    if (flushing_ || out_.empty()) return out_.empty();
    const auto written = socket_.write_some(asio::buffer(out_.data(), std::min(out_.size(), most)), ec);
    if (ec == asio::error::would_block) ec.clear();
    if (ec) return false;
    out_.erase(out_.begin(), out_.begin() + static_cast<std::ptrdiff_t>(written));
    return out_.empty();
}

// Sets no time limit of its own. The loop ends on the first error from read_some, which is eof
// once the peer's close arrives.
asio::awaitable<void> TlsChannel::shutdown() {
    if (!ssl_) co_return;
    ERR_clear_error();
    SSL_shutdown(ssl_);
    if (co_await flush()) co_return;
    // What still comes before the peer's close is read and dropped.
    std::array<char, 4096> ignored{};
    std::size_t count = 0;
    while (!co_await read_some(ignored, count)) {
    }
}

}  // namespace lumenrift::net
