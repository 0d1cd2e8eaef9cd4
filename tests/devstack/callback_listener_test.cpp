/*
 * Drives a CallbackListener over real loopback connections and checks both what the client reads
 * back and which results are handed on. The listener works on a thread that runs the fixture's
 * io_context, while the test body is a blocking client on its own thread; results cross over under
 * a mutex and a condition variable. SetUp starts the listener before that thread exists, and
 * TearDown stops the context and joins the thread before it lets the listener go.
 */
#include "account/callback_listener.hpp"

#include "support/loopback_peers.hpp"

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <variant>
#include <vector>

namespace lumenrift::account {
namespace {

using namespace std::chrono_literals;
using testing::TcpPeer;

// Has 43 characters and uses both letter cases, digits, '-' and '_'. A test below drops one
// character to get a code that is refused.
const std::string code43 = "AbCdEfGhIjKlMnOpQrStUvWxYz0123456789-_abcde";

// A callback request head of exactly `size` bytes.
std::string head_of_size(std::size_t size) {
    const std::string start = "GET /?code=" + code43 + " HTTP/1.1\r\nX-Filler: ";
    // The 4 is the length of the closing "\r\n\r\n": a start of 80 bytes and a size of 100 give 16
    // filler letters. The size must be at least that of the start plus 4, because the unsigned
    // subtraction would wrap around.
    return start + std::string(size - start.size() - 4, 'a') + "\r\n\r\n";
}

// A listener on its own io_context thread; what it hands on is collected.
class ListenerTest : public ::testing::Test {
protected:
    void SetUp() override {
        auto opened = CallbackListener::open(context_.get_executor());
        ASSERT_TRUE(opened) << opened.error();
        listener_ = *opened;
        listener_->start(
            read_timeout,
            [this](CallbackResult result) {
                // This runs on the io_context thread while the test thread may be reading the
                // results, hence the lock.
                const std::lock_guard lock(mutex_);
                results_.push_back(std::move(result));
                arrived_.notify_all();
            },
            [](const std::string& line) { ADD_FAILURE() << line; });
        thread_ = std::thread([this] { context_.run(); });
    }

    void TearDown() override {
        // The work guard keeps run() going, so without this stop the join below would wait
        // forever.
        context_.stop();
        // If opening failed in SetUp, the thread was never started, and joining it would throw.
        if (thread_.joinable()) thread_.join();
        // Whatever still holds the listener goes with the io_context.
        listener_.reset();
    }

    // The whole answer the listener gives to `request`, sent in one write.
    std::string exchange(const std::string& request) {
        TcpPeer peer;
        EXPECT_TRUE(peer.connect(listener_->port()));
        EXPECT_TRUE(peer.send(request));
        auto answer = peer.read_to_end();
        EXPECT_TRUE(answer) << answer.error();
        // EXPECT_TRUE lets the function go on after a failed read, so the answer is only taken out
        // when there is one.
        return answer ? *answer : "<no end>";
    }

    // The results handed on so far, after waiting for at least `count` of them.
    std::vector<CallbackResult> results(std::size_t count) {
        std::unique_lock lock(mutex_);
        // The wait has a limit, so a missing result gives a short list and a failed comparison
        // instead of a hang. Results beyond the count are returned as well.
        arrived_.wait_for(lock, 5s, [&] { return results_.size() >= count; });
        return results_;
    }

    // Kept short because some tests wait for it to run out; they allow 5 seconds, which leaves
    // ample room.
    static constexpr std::chrono::milliseconds read_timeout{300};
    boost::asio::io_context context_;
    std::shared_ptr<CallbackListener> listener_;

private:
    // Keeps run() from returning when nothing is pending. It must come after context_, which its
    // initializer uses.
    boost::asio::executor_work_guard<boost::asio::io_context::executor_type> work_{context_.get_executor()};
    std::thread thread_;
    std::mutex mutex_;
    std::condition_variable arrived_;
    std::vector<CallbackResult> results_;
};

TEST_F(ListenerTest, ACallbackGetsThePageAndIsHandedOn) {
    EXPECT_EQ(exchange("GET /?code=" + code43 + "&state=x HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"), callback_page_answer());
    EXPECT_EQ(results(1), (std::vector<CallbackResult>{CallbackCode{code43}}));
}

TEST_F(ListenerTest, AnythingElseGets404AndTheListenerGoesOn) {
    const std::string not_found(callback_not_found_answer);
    EXPECT_EQ(exchange("GET /favicon.ico HTTP/1.1\r\n\r\n"), not_found);
    // Differs from the accepted error further down only in its capitals and in a hyphen for the
    // underscore.
    EXPECT_EQ(exchange("GET /?error=Access-Denied HTTP/1.1\r\n\r\n"), not_found);
    // The code is one character short, 42 instead of 43.
    EXPECT_EQ(exchange("GET /?code=" + code43.substr(1) + " HTTP/1.1\r\n\r\n"), not_found);
    EXPECT_EQ(exchange("GET /?error=access_denied HTTP/1.1\r\n\r\n"), callback_page_answer());
    // The list holds exactly one entry, so the three refused requests handed nothing on.
    EXPECT_EQ(results(1), (std::vector<CallbackResult>{CallbackError{"access_denied"}}));
}

TEST_F(ListenerTest, ARequestInManySmallWritesIsReadWhole) {
    TcpPeer peer;
    ASSERT_TRUE(peer.connect(listener_->port()));
    const std::string request = "GET /?code=" + code43 + " HTTP/1.1\r\nHost: 127.0.0.1\r\nUser-Agent: test\r\n\r\n";
    // substr cuts the last piece short when fewer than 7 bytes are left.
    for (std::size_t at = 0; at < request.size(); at += 7) {
        ASSERT_TRUE(peer.send(request.substr(at, 7)));
        std::this_thread::sleep_for(2ms);  // separate segments, so the listener reads in pieces
    }
    const auto answer = peer.read_to_end();
    ASSERT_TRUE(answer) << answer.error();
    EXPECT_EQ(*answer, callback_page_answer());
    EXPECT_EQ(results(1), (std::vector<CallbackResult>{CallbackCode{code43}}));
}

TEST_F(ListenerTest, SlowOrOversizedRequestsAreClosedWithoutAnAnswer) {
    {
        SCOPED_TRACE("nothing sent");
        TcpPeer silent;
        ASSERT_TRUE(silent.connect(listener_->port()));
        // An empty answer means the connection was closed without a byte. That comes from the 300
        // ms read timeout, well within the 5 seconds allowed here.
        const auto answer = silent.read_to_end(5s);
        ASSERT_TRUE(answer) << answer.error();
        EXPECT_EQ(*answer, "");
    }
    {
        SCOPED_TRACE("a head that never ends");
        TcpPeer slow;
        ASSERT_TRUE(slow.connect(listener_->port()));
        // The request line is whole and its code is good, but the blank line that ends the head
        // never comes, so the timeout has to end the wait.
        ASSERT_TRUE(slow.send("GET /?code=" + code43 + " HTTP/1.1\r\n"));
        const auto answer = slow.read_to_end(5s);
        ASSERT_TRUE(answer) << answer.error();
        EXPECT_EQ(*answer, "");
    }
    {
        SCOPED_TRACE("a whole head one byte past the limit");
        TcpPeer large;
        ASSERT_TRUE(large.connect(listener_->port()));
        // The listener may close while the rest is still being sent.
        (void)large.send(head_of_size(callback_request_limit + 1));
        const auto answer = large.read_to_end(5s);
        ASSERT_TRUE(answer) << answer.error();
        EXPECT_EQ(*answer, "");
    }
    {
        SCOPED_TRACE("a head right at the limit");
        EXPECT_EQ(exchange(head_of_size(callback_request_limit)), callback_page_answer());
    }
    // One result in all: the slow and the oversized request carried the same good code, yet handed
    // nothing on.
    EXPECT_EQ(results(1), (std::vector<CallbackResult>{CallbackCode{code43}}));
}

TEST_F(ListenerTest, ClosedListenerTakesNoMoreConnections) {
    listener_->close();
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    bool refused = false;
    // Closing may take effect a little later on the io_context thread, so a connection right after
    // it can still succeed. The loop tries again until one is refused or the deadline passes.
    while (!refused && std::chrono::steady_clock::now() < deadline) {
        TcpPeer peer;
        refused = !peer.connect(listener_->port());
        if (!refused) std::this_thread::sleep_for(10ms);
    }
    EXPECT_TRUE(refused);
}

}  // namespace
}  // namespace lumenrift::account
