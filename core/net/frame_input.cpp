#include "net/frame_input.hpp"

#include <algorithm>
#include <cstring>

namespace lumenrift::net {

namespace {

// The rest of a payload at least this long is read straight into the
// message instead of through the input.
constexpr std::size_t direct_read_min = 65'536;

}  // namespace

using boost::system::error_code;

FrameInput::FrameInput(std::size_t capacity, std::string_view early) : capacity_(capacity) {
    if (early.empty()) return;
    in_.reserve(std::max(capacity_, early.size()));
    std::memcpy(in_.data(), early.data(), early.size());
    in_.set_size(early.size());
}

boost::asio::awaitable<error_code> FrameInput::fill(ByteChannel& channel) {
    if (taken_ > 0) {
        in_.consume(taken_);
        taken_ = 0;
    }
    // The memory is taken once a read needs it; its pages once bytes land.
    in_.reserve(capacity_);
    std::size_t count = 0;
    const auto ec = co_await channel.read_some(std::span(in_.data() + in_.size(), in_.capacity() - in_.size()), count);
    in_.set_size(in_.size() + count);
    if (ec) ended_ = true;
    co_return ec;
}

boost::asio::awaitable<error_code> FrameInput::read_payload(ByteChannel& channel, char* into, std::size_t length) {
    for (std::size_t at = 0;;) {
        const auto take = std::min(length - at, bytes().size());
        // An empty payload may come with no room at all to copy into.
        if (take > 0) std::memcpy(into + at, in_.data() + taken_, take);
        taken_ += take;
        at += take;
        if (at == length) co_return error_code{};
        if (length - at >= direct_read_min) {
            while (at < length) {
                std::size_t count = 0;
                const auto ec = co_await channel.read_some(std::span(into + at, length - at), count);
                at += count;
                if (ec) {
                    ended_ = true;
                    co_return ec;
                }
            }
            co_return error_code{};
        }
        if (const auto ec = co_await fill(channel)) co_return ec;
    }
}

}  // namespace lumenrift::net
