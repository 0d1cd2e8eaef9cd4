#include "platform/datagram_batch.hpp"

#if defined(__linux__)
#include <sys/socket.h>
#include <sys/uio.h>

#include <algorithm>
#include <array>
#include <cerrno>
#endif

namespace lumenrift::platform {

#if defined(__linux__)

namespace {

constexpr std::size_t batch_most = 64;

}  // namespace

bool receives_in_batches() { return true; }

BatchOutcome receive_waiting(NativeSocket socket, std::span<char> area, std::span<ReceivedDatagram> out) {
    const auto slots = std::min(out.size(), batch_most);
    if (slots == 0) return {};
    const std::size_t slot = area.size() / slots;
    std::array<iovec, batch_most> pieces{};
    std::array<mmsghdr, batch_most> messages{};
    for (std::size_t i = 0; i < slots; ++i) {
        pieces[i] = {area.data() + i * slot, slot};
        messages[i].msg_hdr.msg_iov = &pieces[i];
        messages[i].msg_hdr.msg_iovlen = 1;
    }
    for (;;) {
        const int taken = ::recvmmsg(static_cast<int>(socket), messages.data(), static_cast<unsigned>(slots),
                                     MSG_DONTWAIT, nullptr);
        if (taken < 0 && errno == EINTR) continue;
        if (taken < 0) {
            if (errno == EAGAIN || errno == EWOULDBLOCK) return {0, 0, true};
            return {0, errno, false};
        }
        const auto count = static_cast<std::size_t>(taken);
        for (std::size_t i = 0; i < count; ++i)
            out[i] = {i * slot, messages[i].msg_len, (messages[i].msg_hdr.msg_flags & MSG_TRUNC) != 0};
        return {count, 0, false};
    }
}

#else

bool receives_in_batches() { return false; }

BatchOutcome receive_waiting(NativeSocket, std::span<char>, std::span<ReceivedDatagram>) { return {0, 0, true}; }

#endif

}  // namespace lumenrift::platform
