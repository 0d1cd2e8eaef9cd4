#include "share/input_reader.hpp"

#include "encoding/utf8.hpp"

#include <cerrno>
#include <cstddef>
#include <optional>
#include <system_error>
#include <thread>
#include <utility>

namespace lumenrift::share {

namespace {

// The launcher sends short commands and pasted addresses. A longer line is
// treated as a failed read, so a peer that never sends a line feed cannot
// make us buffer without end.
constexpr std::size_t max_line_bytes = std::size_t{1} << 20;

// The next line without its "\n" or "\r\n", or nothing at end of input, on a
// read failure, or when the line would exceed the limit. A last line that
// ends without a line feed is still a line, kept as it is.
std::optional<std::string> read_line(std::FILE* input) {
    std::string line;
    for (;;) {
        const int c = std::getc(input);
        if (c == '\n') {
            if (!line.empty() && line.back() == '\r') line.pop_back();
            break;
        }
        if (c == EOF) {
            if (std::ferror(input) && errno == EINTR) {
                // A signal interrupted the read; nothing was lost.
                std::clearerr(input);
                continue;
            }
            if (std::ferror(input) || line.empty()) return std::nullopt;
            break;
        }
        // One byte beyond the limit is room for the "\r" of a "\r\n".
        if (line.size() > max_line_bytes) return std::nullopt;
        line.push_back(static_cast<char>(c));
    }
    if (line.size() > max_line_bytes) return std::nullopt;
    return line;
}

void read_lines(std::FILE* input, const QueueSender<std::string>& sender) {
    while (auto line = read_line(input)) {
        if (!encoding::is_valid_utf8(*line)) return;
        if (!sender.push(std::move(*line))) return;
    }
}

}  // namespace

QueueReceiver<std::string> start_input_reader(std::FILE* input) {
    auto ends = make_queue<std::string>();
    try {
        std::thread([input, sender = ends.sender] {
            read_lines(input, sender);
            // Closed before the thread lets go of `input`: once the receiver
            // sees the end, nothing touches the stream any more.
            sender.close();
        }).detach();
    } catch (const std::system_error&) {
        // No thread means no input: the queue closes as `ends.sender`, now the
        // only sender, goes out of scope, and the receiver reads that as `stop`.
    }
    return std::move(ends.receiver);
}

}  // namespace lumenrift::share
