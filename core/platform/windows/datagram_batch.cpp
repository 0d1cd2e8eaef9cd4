#include "platform/datagram_batch.hpp"

namespace lumenrift::platform {

// Windows takes one datagram per receive; the runtime's receive serves it.
bool receives_in_batches() { return false; }

BatchOutcome receive_waiting(NativeSocket, std::span<char>, std::span<ReceivedDatagram>) { return {0, 0, true}; }

}  // namespace lumenrift::platform
