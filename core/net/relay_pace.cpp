#include "net/relay_pace.hpp"

#include <algorithm>
#include <cstdint>

namespace lumenrift::net {

bool RelayPace::wrote(std::size_t bytes, bool waited, Clock::time_point now) {
    if (waited) {
        if (!backed_up_) {
            // Measured from here on; what went before found room at once.
            backed_up_ = true;
            window_start_ = now;
            window_bytes_ = 0;
        }
        last_wait_ = now;
    } else if (backed_up_ && now - last_wait_ > window) {
        // The connection keeps up again: frames may be large.
        backed_up_ = false;
        frame_size_ = largest_frame;
        return false;
    }
    if (!backed_up_) return false;
    window_bytes_ += bytes;
    const auto elapsed = now - window_start_;
    if (elapsed < window) return false;
    const auto micros = std::max<std::int64_t>(1, std::chrono::duration_cast<std::chrono::microseconds>(elapsed).count());
    const auto share = static_cast<double>(window_bytes_) * static_cast<double>(wait_each.count()) /
                       static_cast<double>(micros);
    window_start_ = now;
    window_bytes_ = 0;
    const auto size = static_cast<std::size_t>(share);
    frame_size_ = std::clamp(size, smallest, largest_frame);
    const auto unsent = std::clamp(size, smallest, largest_unsent);
    // Small changes are not worth a system call.
    if (unsent * 8 >= unsent_limit_ * 7 && unsent * 8 <= unsent_limit_ * 9) return false;
    unsent_limit_ = unsent;
    return true;
}

}  // namespace lumenrift::net
