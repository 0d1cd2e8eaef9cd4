#include "platform/stream_reads.hpp"

namespace lumenrift::platform {

// Windows does not say what a read left behind: its reads are the runtime's own.
void watch_unread(NativeSocket) {}

}  // namespace lumenrift::platform
