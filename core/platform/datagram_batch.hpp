#pragma once
// Several datagrams of a UDP socket in one system call, where the system can.

#include "platform/socket_tuning.hpp"

#include <cstddef>
#include <span>

namespace lumenrift::platform {

// One datagram of a batch: where it starts in the area, its length, and
// whether it was longer than its slot (then cut short, and only its start kept).
struct ReceivedDatagram {
    std::size_t offset = 0;
    std::size_t size = 0;
    bool cut = false;
};

// Whether receive_waiting can take more than one datagram per call here.
bool receives_in_batches();

struct BatchOutcome {
    std::size_t count = 0;  // datagrams taken into `out`
    int error = 0;          // the system's error number; 0: none
    bool would_block = false;  // none were waiting
};

// The datagrams waiting on `socket` now, without waiting: at most
// out.size(), each in its own slot of `area` (shared out in equal slots).
BatchOutcome receive_waiting(NativeSocket socket, std::span<char> area, std::span<ReceivedDatagram> out);

}  // namespace lumenrift::platform
