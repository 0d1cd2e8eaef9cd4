/*
 * Opens a listening TCP socket once and runs coroutines on its io_context. Coroutines handed to
 * spawn do not start until run, which returns once no work is left. An exception that one of them
 * lets out is turned into a failed expect.
 */
#include "loopback.hpp"

#include "fuzz_check.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <exception>
#include <string>

namespace lumenrift::fuzz {

namespace asio = boost::asio;

Loopback::Loopback() {
    boost::system::error_code ec;
    acceptor.open(asio::ip::tcp::v4(), ec);
    // Port 0 has the system pick a free one.
    if (!ec) acceptor.bind({asio::ip::address_v4::loopback(), 0}, ec);
    if (!ec) acceptor.listen(asio::socket_base::max_listen_connections, ec);
    expect(!ec, "listening on 127.0.0.1");
}

Loopback& Loopback::get() {
    static Loopback loopback;
    return loopback;
}

void Loopback::spawn(asio::awaitable<void> task) {
    asio::co_spawn(context, std::move(task), [](std::exception_ptr error) {
        if (!error) return;
        std::string what = "an exception escaped a coroutine";
        try {
            std::rethrow_exception(error);
        } catch (const std::exception& e) {
            what += std::string(": ") + e.what();
        } catch (...) {
        }
        expect(false, what);
    });
}

void Loopback::run() {
    // A finished run leaves the context stopped; without the restart, the next input's run would
    // return at once.
    context.restart();
    context.run();
}

asio::awaitable<void> let_others_run() {
    const auto executor = co_await asio::this_coro::executor;
    for (int turn = 0; turn < 4; ++turn) co_await asio::post(executor, asio::use_awaitable);
}

}  // namespace lumenrift::fuzz
